#!/usr/bin/python3
"""Reads a JUnit XML report as CI systems do (junitparser, from Debian) and prints what they count:
one line "SUITES TESTS FAILURES SKIPPED ERRORS", then per suite "suite NAME TESTS FAILURES SKIPPED",
then per failed or skipped case "failure|skipped CLASS NAME: MESSAGE", then per property of a suite
"property SUITE NAME VALUE"."""
import sys

from junitparser import Failure, JUnitXml, Skipped

xml = JUnitXml.fromfile(sys.argv[1])
suites = list(xml)
tests = failures = skipped = errors = 0
lines = []
for suite in suites:
    n = f = s = 0
    for case in suite:
        n += 1
        for result in case.result:
            if isinstance(result, Failure):
                f += 1
                lines.append("failure %s %s: %s" % (case.classname, case.name, result.message))
            elif isinstance(result, Skipped):
                s += 1
                lines.append("skipped %s %s: %s" % (case.classname, case.name, result.message))
    # The counts the suite claims are the counts of its cases.
    assert suite.tests == n and suite.failures == f and suite.skipped == s, (suite.name, suite.tests, n)
    tests, failures, skipped, errors = tests + n, failures + f, skipped + s, errors + (suite.errors or 0)
    lines.insert(len(lines) - f - s, "suite %s %d %d %d" % (suite.name, n, f, s))
for suite in suites:
    for prop in suite.properties():
        lines.append("property %s %s %s" % (suite.name, prop.name, prop.value))
print(len(suites), tests, failures, skipped, errors)
print("\n".join(lines))
