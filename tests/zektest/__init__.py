"""The tests' shared helpers: the texts the program prints (text), the
machines the suites run it on (machine, bootvm, bochs, uefivm, varstore,
qemudrive, images, prompt), the tests' failing file system (faultfs), pipes
that stall or close (hostpipes) and the manual's transcripts (transcript).

The suites find this package through PYTHONPATH, which ctest and each run.sh
set to tests/; run by hand, a suite wants the same:

    PYTHONPATH=tests python3 tests/linux/test_e2e.py build/zek
"""
