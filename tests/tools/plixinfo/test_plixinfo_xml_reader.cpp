// The XML reader that the tests of the drawing rely on: it must refuse what
// is not XML, or their checks prove nothing.
#include <gtest/gtest.h>

#include <memory>

#include "xml_reader.h"

namespace {

// The reader must refuse what is not XML, or the checks below prove nothing.
TEST(PlixinfoXmlReader, RefusesMalformedDocuments)
{
  const char *bad[] = {
      "",
      "<a>",
      "<a></b>",
      "<a><b></a></b>",
      "<a x=1/>",
      "<a x='1' x='2'/>",
      "<a x='1'y='2'/>",
      "<a>&nbsp;</a>",
      "<a>& </a>",
      "<a>&#0;</a>",
      "<a x='<'/>",
      "<a>\x01</a>",
      "<a>\xff</a>",
      "<a>\xc0\x80</a>",
      "<a/><b/>",
      "text<a/>",
      "<1a/>",
      "<a><!-- x -- y --></a>",
  };
  for (const char *doc : bad) {
    SCOPED_TRACE(doc);
    XmlReader reader(doc);
    EXPECT_EQ(reader.read(), nullptr);
  }
  XmlReader good(
      "<?xml version=\"1.0\"?>\n<a k=\"&lt;&#x41;&#66;\">x &amp; y<b/><!-- c --><![CDATA[<z>]]></a>\n");
  const std::unique_ptr<Element> root = good.read();
  ASSERT_NE(root, nullptr) << good.error();
  EXPECT_EQ(root->attributes.at("k"), "<AB");
  EXPECT_EQ(root->text, "x & y<z>");
  ASSERT_EQ(root->children.size(), 1u);
}

} // namespace
