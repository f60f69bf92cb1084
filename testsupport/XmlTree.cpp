/*
 * Copies a pugixml document into plain XmlNode values that outlive it. A recursive walk starts at
 * the document node and keeps elements and their attributes, dropping text and comments; the
 * returned root stands for the document, with the top element as its child.
 */
#include "testsupport/XmlTree.h"

#include <pugixml.hpp>

namespace TavoTest {

namespace {

XmlNode convert(const pugi::xml_node& element) {
  XmlNode node;
  node.name = element.name();
  // "a:b" becomes "b"; attribute names keep their prefix.
  if (const std::size_t colon = node.name.find(':'); colon != std::string::npos)
    node.name.erase(0, colon + 1);
  for (const pugi::xml_attribute& a : element.attributes())
    node.attributes.emplace_back(a.name(), a.value());
  for (const pugi::xml_node& child : element.children())
    if (child.type() == pugi::node_element) node.children.push_back(convert(child));
  return node;
}

}  // namespace

std::string XmlNode::attribute(const std::string& key) const {
  for (const auto& a : attributes)
    if (a.first == key) return a.second;
  return "<none:" + key + ">";
}

// The pointers lead into children, so they last only while this node lives and children is
// unchanged.
std::vector<const XmlNode*> XmlNode::all(const std::string& childName) const {
  std::vector<const XmlNode*> out;
  for (const XmlNode& c : children)
    if (c.name == childName) out.push_back(&c);
  return out;
}

XmlNode parseXml(const std::string& text) {
  pugi::xml_document document;
  document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  XmlNode root = convert(document);
  root.name = "#document";
  return root;
}

}  // namespace TavoTest
