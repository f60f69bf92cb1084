#ifndef TAVO_TESTSUPPORT_XMLTREE_H
#define TAVO_TESTSUPPORT_XMLTREE_H

#include <string>
#include <utility>
#include <vector>

namespace TavoTest {

// One element of a parsed document; `name` without its namespace prefix.
struct XmlNode {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<XmlNode> children;

  // The attribute's value, or "<none:KEY>" so that a missing one shows in a comparison.
  std::string attribute(const std::string& key) const;
  std::vector<const XmlNode*> all(const std::string& childName) const;
};

// The element tree of a document, read with pugixml; a document that does not parse gives a
// tree of whatever parsed before the error (the tests check well-formedness with xmllint).
XmlNode parseXml(const std::string& text);

}  // namespace TavoTest

#endif
