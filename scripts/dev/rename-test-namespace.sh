#!/usr/bin/env bash
# Moves the tests' own support code from `qiro::testing` (which hides GoogleTest's `testing`
# inside namespace qiro) to `qiro::test`. Safe to run again, e.g. after merging branches that
# add tests written against the old name: files already moved are left as they are.
#
#   scripts/dev/rename-test-namespace.sh [folder ...]     (default: tests)
#
# GoogleTest's own names (`::testing::…`, `testing::Test`, `testing::Values`, matchers, …) are
# left alone. Files inside `namespace qiro::bridge` get the full `qiro::test::` because there
# `test::` means the bridge tests' own `qiro::bridge::test`.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
[ "$#" -gt 0 ] || set -- tests

# GoogleTest and GoogleMock names that may follow a bare `testing::`.
gtest_names='Test|TestWithParam|WithParamInterface|Values|ValuesIn|Combine|Bool|Range|ConvertGenerator'
gtest_names+='|TestParamInfo|PrintToStringParamName|Environment|AddGlobalTestEnvironment'
gtest_names+='|InitGoogleTest|InitGoogleMock|UnitTest|TestInfo|TestSuite|TestCase|TestResult|TestPartResult'
gtest_names+='|Message|AssertionResult|AssertionSuccess|AssertionFailure|ScopedTrace|PrintToString'
gtest_names+='|EmptyTestEventListener|TestEventListener|TestEventListeners|GTEST_FLAG|FLAGS_\w+'
gtest_names+='|internal|Matcher|MatcherInterface|MatchResultListener|Mock|StrictMock|NiceMock|NaggyMock'
gtest_names+='|Return|ReturnRef|Invoke|DoAll|_|A|An|Eq|Ne|Lt|Le|Gt|Ge|IsTrue|IsFalse|HasSubstr'
gtest_names+='|StartsWith|EndsWith|StrEq|StrNe|StrCaseEq|ContainsRegex|MatchesRegex|ElementsAre'
gtest_names+='|ElementsAreArray|UnorderedElementsAre|UnorderedElementsAreArray|Contains|Each|IsEmpty'
gtest_names+='|SizeIs|Not|AllOf|AnyOf|Field|Property|Pointee|Optional|IsNull|NotNull|FloatEq|DoubleEq'
gtest_names+='|NanSensitiveDoubleEq|Key|Pair|FieldsAre|VariantWith|Truly|ResultOf|ExplainMatchResult'
gtest_names+='|Value|SafeMatcherCast|MatcherCast|Ref|TypedEq|Le|Throws|ThrowsMessage|Args'

find "$@" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \) -print0 |
  while IFS= read -r -d '' f; do
    grep -q 'testing' "$f" || continue
    GTEST_NAMES="$gtest_names" perl -0pi -e '
      my $gt = $ENV{GTEST_NAMES};
      my $bridge = /namespace qiro::bridge\b/;
      my $ours = $bridge ? "qiro::test::" : "test::";
      s/\bnamespace qiro::(?:bridge::)?testing\b/namespace qiro::test/g;
      s/\bqiro::(?:bridge::)?testing::/qiro::test::/g;
      # gtest'"'"'s TempDir() is a function; ours is a type.
      s/(?<![\w:])testing::(?!(?:$gt)\b)(?!TempDir\s*\(\))(\w+)/$ours$1/g;
    ' "$f"
  done
