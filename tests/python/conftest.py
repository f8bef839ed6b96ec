import os
import sys

# The reference implementations beside the tests import by plain name.
sys.path.insert(0, os.path.dirname(__file__))
