"""The report that scripts/check-pe.py and scripts/check-msi.py print: one line per check."""


class Report:
    def __init__(self):
        self.failures = 0

    def check(self, name, got, expected, passed=None):
        """Prints "ok" or "FAIL" with got against expected; passed defaults to got == expected."""
        if passed is None:
            passed = got == expected
        if passed:
            print(f"  ok    {name}: {got}")
        else:
            self.failures += 1
            print(f"  FAIL  {name}: got {got}, expected {expected}")

    def verdict(self, tool, subject):
        """Prints the last line and returns the exit code: 1 when any check failed."""
        if self.failures:
            print(f"{tool}: {self.failures} check(s) failed for {subject}")
            return 1
        print(f"{tool}: {subject} passes every check")
        return 0
