// The DOCTYPE scan the DAT readers blank a document's own declarations by:
// what it takes for the prolog, and what may hide a ']' or '>'.
#include "convert/xml_doctype.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace quorvel::convert {
namespace {

// One text and what the scan should find in it, written as the text of the spans rather than as
// offsets.
struct DoctypeCase {
  const char* what;
  std::string text;
  // The blanked spans as text: "" for none; else the subset and, after '|',
  // the whole declaration ("" when it never ends).
  std::string subset;
  std::string declaration;
};

// Lets GoogleTest name the case in its messages instead of dumping the bytes of the struct.
void PrintTo(const DoctypeCase& c, std::ostream* out) { *out << c.what; }

class DoctypeTest : public ::testing::TestWithParam<DoctypeCase> {};

TEST_P(DoctypeTest, FindsTheDeclarationAndItsSubset) {
  const DoctypeCase& c = GetParam();
  const std::optional<DoctypeWithSubset> found = FindDoctypeWithSubset(c.text);
  // An empty subset stands for no result at all, even where the text has a DOCTYPE; declaration is
  // not looked at then.
  if (c.subset.empty()) {
    EXPECT_FALSE(found.has_value());
    return;
  }
  ASSERT_TRUE(found.has_value());
  // The offsets are half-open and take in both brackets: in "<!DOCTYPE d [<!ENTITY e \"x\">]><d/>"
  // the subset runs from 12 to 29 and the declaration from 0 to 30.
  EXPECT_EQ(c.text.substr(found->subsetStart, found->subsetEnd - found->subsetStart), c.subset);
  // A missing end becomes the empty string, which is what the case with an unterminated
  // declaration expects.
  const std::string declaration = found->end ? c.text.substr(found->start, *found->end - found->start) : std::string();
  EXPECT_EQ(declaration, c.declaration);
}

// A bracket inside quotes, a comment or a processing instruction must not open or close the
// subset, and an unclosed subset gives no result, unlike an unclosed declaration.
INSTANTIATE_TEST_SUITE_P(
    Texts, DoctypeTest,
    ::testing::Values(
        DoctypeCase{"no DOCTYPE", "<?xml version=\"1.0\"?><datafile/>", "", ""},
        DoctypeCase{"a DOCTYPE that declares nothing", "<!DOCTYPE datafile SYSTEM \"x.dtd\"><datafile/>", "", ""},
        DoctypeCase{"a plain subset", "<!DOCTYPE d [<!ENTITY e \"x\">]><d/>", "[<!ENTITY e \"x\">]",
                    "<!DOCTYPE d [<!ENTITY e \"x\">]>"},
        DoctypeCase{"after a mark, the declaration, a comment and a PI",
                    "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- [ -->\n<?pi ]?>\n<!DOCTYPE d [ ]>", "[ ]",
                    "<!DOCTYPE d [ ]>"},
        DoctypeCase{"a '[' in the system name is its own", "<!DOCTYPE d SYSTEM \"a[b\" [ ]>", "[ ]",
                    "<!DOCTYPE d SYSTEM \"a[b\" [ ]>"},
        DoctypeCase{"a ']' in a quoted literal, a comment or a PI of the subset",
                    "<!DOCTYPE d [<!ENTITY e \"]\"><!-- ] --><?p ]?>]><d/>", "[<!ENTITY e \"]\"><!-- ] --><?p ]?>]",
                    "<!DOCTYPE d [<!ENTITY e \"]\"><!-- ] --><?p ]?>]>"},
        DoctypeCase{"a subset that never closes", "<!DOCTYPE d [<!ENTITY e \"x\">", "", ""},
        DoctypeCase{"a declaration that never ends after its subset", "<!DOCTYPE d [ ] \"", "[ ]", ""},
        DoctypeCase{"an element before it: not the prolog", "<d/><!DOCTYPE d [ ]>", "", ""}));

}  // namespace
}  // namespace quorvel::convert
