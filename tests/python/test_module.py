import razava


def test_attributes():
    assert razava.IR_VERSION == 14 and type(razava.IR_VERSION) is int
    assert razava.REPORT_VERSION == 1 and type(razava.REPORT_VERSION) is int
    assert razava.__version__ == "0.1.7-dev.3"
    assert razava.__doc__ == ""


def test_is_a_stable_abi_module():
    assert razava.__file__.endswith("razava.abi3.so")
