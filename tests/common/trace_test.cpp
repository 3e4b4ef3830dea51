// The redaction of the debug trace.
#include <gtest/gtest.h>

#include "core/trace.h"

namespace {

// Checks that Redacted masks a password value up to the next semicolon, line end or end of text,
// even an empty one, and leaves UserPwd alone.
TEST(Trace, PasswordValuesAreRedacted) {
  struct Row {
    const char *text, *shown;
  } rows[] = {
      {"DSN=darnex;UID=sa;Pwd=s3cret;", "DSN=darnex;UID=sa;Pwd=***;"},
      {"driver=x;PWD=s3cret", "driver=x;PWD=***"},
      {"Password=a;b Password=c\nnext", "Password=***;b Password=***\nnext"},
      {"UserPwd=x", "UserPwd=x"},
      {"no secret here", "no secret here"},
      {"Pwd=", "Pwd=***"},
  };
  for (const Row &r : rows) EXPECT_EQ(zv::Redacted(r.text), r.shown) << r.text;
}

}  // namespace
