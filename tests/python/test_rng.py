import math

import pytest

import razava
from reference_rng import RefRng

SEEDS = [0, 1, 7, 42, 2**32 + 5, 2**64 - 1]


@pytest.mark.parametrize("seed", SEEDS)
def test_words_match_the_reference_across_refills(seed):
    ours, ref = razava.Rng(seed), RefRng(seed)
    # 300 words cross several refills of 64 words.
    assert [ours.next_u32() for _ in range(300)] == [ref.next_u32() for _ in range(300)]


@pytest.mark.parametrize("seed", SEEDS)
def test_mixed_draws_match_the_reference(seed):
    ours, ref = razava.Rng(seed), RefRng(seed)
    calls = [
        ("next_u32", ()), ("next_u64", ()), ("random_f64", ()),
        ("range_u32", (3, 17)), ("range_u32", (0, 2**32 - 1)), ("range_u32", (5, 5)),
        ("range_u32", (0, 2**31 + 12345)),
        ("range_u64", (10, 2**63 + 99)), ("range_u64", (0, 2**64 - 1)),
        ("range_f64", (-2.5, 7.25)), ("range_f64", (1.0, 1.0)),
    ]
    for i in range(400):
        name, args = calls[i % len(calls)]
        assert getattr(ours, name)(*args) == getattr(ref, name)(*args), (i, name)


def test_next_u64_straddles_a_refill():
    ours, ref = razava.Rng(99), RefRng(99)
    words = [ref.next_u32() for _ in range(66)]
    for _ in range(63):
        ours.next_u32()
    assert ours.next_u64() == words[63] | (words[64] << 32)
    assert ours.next_u32() == words[65]


def test_after_one_word_next_u64_takes_the_second_and_third():
    ours, ref = razava.Rng(5), RefRng(5)
    w = [ref.next_u32() for _ in range(3)]
    ours.next_u32()
    assert ours.next_u64() == w[1] | (w[2] << 32)


def test_one_value_and_full_ranges():
    a, b = razava.Rng(11), razava.Rng(11)
    assert a.range_u32(5, 5) == 5
    b.next_u32()
    assert a.range_u32(0, 2**32 - 1) == b.next_u32()
    assert a.range_u64(0, 2**64 - 1) == b.next_u64()
    assert a.range_f64(1.0, 1.0) == 1.0
    b.next_u64()
    assert a.next_u32() == b.next_u32()


def test_same_seed_same_sequence():
    a, b = razava.Rng(7), razava.Rng(seed=7)
    for _ in range(50):
        assert (a.next_u32(), a.next_u64(), a.random_f64(), a.range_u32(1, 9),
                a.range_f64(0.0, 3.0)) == (b.next_u32(), b.next_u64(), b.random_f64(),
                                           b.range_u32(1, 9), b.range_f64(0.0, 3.0))


def test_keyword_bounds():
    a, b = razava.Rng(3), razava.Rng(3)
    assert a.range_u64(high=9, low=2) == b.range_u64(2, 9)


@pytest.mark.parametrize("call", [
    lambda r: r.range_u32(2, 1),
    lambda r: r.range_u64(2, 1),
    lambda r: r.range_f64(2.0, 1.0),
    lambda r: r.range_f64(0.0, math.inf),
    lambda r: r.range_f64(-math.inf, 0.0),
    lambda r: r.range_f64(math.nan, 1.0),
    lambda r: r.range_f64(0.0, math.nan),
    lambda r: r.range_f64(-1.7e308, 1.7e308),
])
def test_empty_or_unbounded_range_draws_nothing(call):
    a, b = razava.Rng(21), razava.Rng(21)
    with pytest.raises(ValueError) as e:
        call(a)
    assert str(e.value) == "an empty or unbounded range"
    assert a.next_u32() == b.next_u32()


def test_random_f64_is_below_one():
    r = razava.Rng(0)
    assert all(0.0 <= r.random_f64() < 1.0 for _ in range(1000))


class Refusal(Exception):
    def __init__(self, what, why):
        super().__init__(f"{what}: {why}")


class RefusingIndex:
    def __index__(self):
        raise Refusal("index", "refused")


@pytest.mark.parametrize("make, kind, message", [
    (lambda: razava.Rng(-1), OverflowError, "argument 'seed': can't convert negative int to unsigned"),
    (lambda: razava.Rng(2**64), OverflowError, "argument 'seed': int too big to convert"),
    (lambda: razava.Rng(1.0), TypeError,
     "argument 'seed': 'float' object cannot be interpreted as an integer"),
    (lambda: razava.Rng("1"), TypeError,
     "argument 'seed': 'str' object cannot be interpreted as an integer"),
    (lambda: razava.Rng(), TypeError, "Rng() missing 1 required positional argument: 'seed'"),
    (lambda: razava.Rng(1, 2), TypeError, "Rng() takes 1 positional argument but 2 were given"),
    (lambda: razava.Rng(1, seed=2), TypeError, "Rng() got multiple values for argument 'seed'"),
    (lambda: razava.Rng(sed=1), TypeError, "Rng() got an unexpected keyword argument 'sed'"),
    # Keyword names are compared as given: one that UTF-8 cannot encode is
    # unknown like any other.
    (lambda: razava.Rng(**{"\ud800": 1}), TypeError, "Rng() got an unexpected keyword argument '\ud800'"),
    (lambda: razava.Rng(seed=1, **{"se\udfffed": 1}), TypeError,
     "Rng() got an unexpected keyword argument 'se\udfffed'"),
    (lambda: razava.Rng(0).range_f64(0.0, **{"\ud800igh": 1.0}), TypeError,
     "Rng.range_f64() got an unexpected keyword argument '\ud800igh'"),
    (lambda: razava.Rng(seed="\ud800"), TypeError,
     "argument 'seed': 'str' object cannot be interpreted as an integer"),
    # An error whose type cannot be built from a message alone is raised as
    # the nearest base class that can.
    (lambda: razava.Rng(RefusingIndex()), Exception, "argument 'seed': index: refused"),
    (lambda: razava.Rng(0).range_u32(0, -1), OverflowError,
     "argument 'high': can't convert negative int to unsigned"),
    (lambda: razava.Rng(0).range_u32(2**32, 0), OverflowError, "argument 'low': int too big to convert"),
    (lambda: razava.Rng(0).range_u32(-1, "x"), OverflowError,
     "argument 'low': can't convert negative int to unsigned"),
    (lambda: razava.Rng(0).range_f64("a", 1.0), TypeError, "argument 'low': must be real number, not str"),
    (lambda: razava.Rng(0).range_u64(1), TypeError,
     "Rng.range_u64() missing 1 required positional argument: 'high'"),
    (lambda: razava.Rng(0).range_u64(), TypeError,
     "Rng.range_u64() missing 2 required positional arguments: 'low' and 'high'"),
])
def test_argument_errors(make, kind, message):
    with pytest.raises(kind) as e:
        make()
    assert type(e.value) is kind
    assert str(e.value) == message


def test_u32_refusal_draws_nothing():
    a, b = razava.Rng(4), razava.Rng(4)
    with pytest.raises(OverflowError):
        a.range_u32(0, -1)
    assert a.next_u32() == b.next_u32()


def test_signatures_and_docs():
    assert razava.Rng.__text_signature__ == "(seed)"
    assert razava.Rng.__module__ == "razava"
    assert "ChaCha12" in razava.Rng.__doc__
    assert razava.Rng.next_u32.__text_signature__ == "($self)"
    assert razava.Rng.next_u64.__text_signature__ == "($self)"
    assert razava.Rng.next_u32.__doc__ is None
    assert razava.Rng.random_f64.__text_signature__ == "($self)"
    assert razava.Rng.random_f64.__doc__
    for name in ("range_u32", "range_u64", "range_f64"):
        assert getattr(razava.Rng, name).__text_signature__ == "($self, low, high)"
