// razava.Rng: the run's generator, so that a check written in Python can
// reproduce the numbers a run draws.
#include <cmath>

#include "bind.h"
#include "classes.h"
#include "engine/rng.h"

namespace py {

namespace {

using rng::Generator;

// The three range methods share this message, and each raises it before calling the generator, so
// a refused range draws nothing.
constexpr const char* kEmptyRange = "an empty or unbounded range";

PyObject* rng_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    // Built on the first call and kept, since its name and parameter never change; `bounds` builds
    // its own each time because the name differs by caller.
    static const Signature sig{"Rng", {"seed"}, 1, 1};
    std::vector<PyObject*> a;
    if (!bind(sig, args, kwargs, a)) return nullptr;
    auto seed = to_u64(a[0], "seed");
    // This asks whether the conversion gave a value, not whether the value is nonzero, so `Rng(0)`
    // is accepted like any other seed.
    if (!seed) return nullptr;
    return make_boxed<Generator>(type, *seed);
  });
}

PyObject* next_u32(PyObject* self, PyObject*) {
  return PyLong_FromUnsignedLong(unbox<Generator>(self).next_u32());
}

// `unsigned long long` has at least 64 bits, so a draw of 2^63 or more reaches Python as a
// positive integer.
PyObject* next_u64(PyObject* self, PyObject*) {
  return PyLong_FromUnsignedLongLong(unbox<Generator>(self).next_u64());
}

PyObject* random_f64(PyObject* self, PyObject*) {
  return PyFloat_FromDouble(unbox<Generator>(self).random_f64());
}

// Binds (low, high) of a range method and converts them, low first.
template <class T, class Convert>
bool bounds(const char* name, PyObject* args, PyObject* kwargs, Convert convert, T& low, T& high) {
  const Signature sig{name, {"low", "high"}, 2, 2};
  std::vector<PyObject*> a;
  if (!bind(sig, args, kwargs, a)) return false;
  // Each argument is converted and tested in turn, so when both are bad the caller learns of
  // `low`. The outputs are written only after both succeed: on false they are still uninitialised
  // in the range methods, which must return without reading them.
  auto l = convert(a[0], "low");
  if (!l) return false;
  auto h = convert(a[1], "high");
  if (!h) return false;
  low = *l;
  high = *h;
  return true;
}

PyObject* range_u32(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    uint32_t low, high;
    if (!bounds("Rng.range_u32", args, kwargs, to_u32, low, high)) return nullptr;
    // Equal bounds pass, as both ends are included: (5, 5) goes on to the generator, while (5, 4)
    // raises.
    if (high < low) return raise_value(kEmptyRange);
    return PyLong_FromUnsignedLong(unbox<Generator>(self).range_u32(low, high));
  });
}

PyObject* range_u64(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    uint64_t low, high;
    if (!bounds("Rng.range_u64", args, kwargs, to_u64, low, high)) return nullptr;
    if (high < low) return raise_value(kEmptyRange);
    // Bounds that would fit in 32 bits still go to the generator's 64-bit method; nothing here
    // redirects them to `range_u32`.
    return PyLong_FromUnsignedLongLong(unbox<Generator>(self).range_u64(low, high));
  });
}

PyObject* range_f64(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    double low, high;
    if (!bounds("Rng.range_f64", args, kwargs, to_f64, low, high)) return nullptr;
    // Written as a negated `<=` so that a NaN bound, which compares false with everything, is
    // refused too. The width must also be finite: that excludes infinite bounds, and finite ones
    // too far apart, such as -1e308 and 1e308, whose difference of 2e308 overflows to infinity.
    if (!(low <= high) || !std::isfinite(high - low)) return raise_value(kEmptyRange);
    return PyFloat_FromDouble(unbox<Generator>(self).range_f64(low, high));
  });
}

// Python reads the text before `--` as the method's signature, so the parameter names there must
// be kept in step with those that `bounds` binds. The type refers to this table after it is made,
// hence static storage; the null entry ends it.
PyMethodDef methods[] = {
    {"next_u32", next_u32, METH_NOARGS, "next_u32($self)\n--\n\n"},
    {"next_u64", next_u64, METH_NOARGS, "next_u64($self)\n--\n\n"},
    {"random_f64", random_f64, METH_NOARGS,
     "random_f64($self)\n--\n\nThe generator's standard double, in [0, 1)."},
    {"range_u32", with_keywords(range_u32),
     METH_VARARGS | METH_KEYWORDS,
     "range_u32($self, low, high)\n--\n\n"
     "The generator's uniform range from `low` to `high`, both included, over\n"
     "32-bit unsigned integers (and over sizes below 2^32, which the generator\n"
     "samples as 32-bit integers)."},
    {"range_u64", with_keywords(range_u64),
     METH_VARARGS | METH_KEYWORDS,
     "range_u64($self, low, high)\n--\n\n"
     "The generator's uniform range from `low` to `high`, both included, over\n"
     "64-bit unsigned integers."},
    {"range_f64", with_keywords(range_f64),
     METH_VARARGS | METH_KEYWORDS,
     "range_f64($self, low, high)\n--\n\n"
     "The generator's uniform range from `low` to `high`, both included, over\n"
     "doubles."},
    {nullptr, nullptr, 0, nullptr},
};

// There is no init slot: all the setting up happens in `rng_new`, and the inherited
// `object.__init__` tolerates the seed because the new slot is overridden. The deallocator must
// name the same boxed type that `rng_new` makes.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "Rng(seed)\n--\n\n"
                    "The generator a run draws from: the library's ChaCha12 generator.\n"
                    "A run seeded `s` draws its arrivals from `Rng(s)`.\n"
                    "A session's draws come from `substream(s, serial, turn, kind)` of the\n"
                    "interpreter, seeded by splitmix64 over the seed mixed alone and then\n"
                    "with each of the three.\n"
                    "A Python check that reproduces a run's draws, or needs the generator's\n"
                    "stream, uses this class rather than a port of it.")},
    {Py_tp_new, reinterpret_cast<void*>(rng_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed<Generator>)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// Without the base-type flag, Python code cannot subclass Rng.
PyType_Spec spec = {"razava.Rng", sizeof(Boxed<Generator>), 0, Py_TPFLAGS_DEFAULT, slots};

}  // namespace

// The type pointer is not kept, unlike in Stage, because `rng_new` is handed its type by Python.
bool add_rng(PyObject* module) { return add_type(module, &spec) != nullptr; }

}  // namespace py
