#ifndef TAVO_DISPLAY_HEPREPVALUES_H
#define TAVO_DISPLAY_HEPREPVALUES_H

// The values of a HepRep document's attributes as the reader understands them: numbers,
// colours and the drawing style they make. Not for use outside the reader.

#include <string_view>
#include <utility>
#include <vector>

#include "display/Scene.h"

namespace Display::HepRepValues {

// Views into the document's buffer while it is walked; copied out only where a primitive
// keeps them.
using AttrList = std::vector<std::pair<std::string_view, std::string_view>>;

// The attributes that make a Style rather than being shown as they are.
bool isDrawingAttribute(std::string_view name);
// Sets name, replacing a value inherited from further out.
void setAttr(AttrList& list, std::string_view name, std::string_view value);
std::string_view trim(std::string_view text);
// A number as XML text holds it, spaces around and a leading '+' allowed.
bool parseDouble(std::string_view text, double& value);
Style styleOf(const AttrList& attrs);
// "false", "False" or "0": the object is not shown.
bool hidden(const AttrList& attrs);

}  // namespace Display::HepRepValues

#endif
