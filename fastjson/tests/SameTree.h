/*
 * Compares two JSON trees depth first and stops at the first difference, whose path and kind go
 * into `where`, such as "$.a[2]: values differ". Containers recurse with the path extended by an
 * index or a member name. When the trees are equal, `where` is not touched.
 */
#ifndef TAVO_FASTJSON_TESTS_SAMETREE_H
#define TAVO_FASTJSON_TESTS_SAMETREE_H

#include <cstring>
#include <string>

#include <json/value.h>

namespace FastJson {

// Equal trees in the strict sense: the same types everywhere, doubles with the same bits
// (so NaN equals NaN and -0.0 differs from 0.0), the same strings byte for byte. On a
// difference `where` names its path.
inline bool SameTree(const Json::Value& a, const Json::Value& b, std::string& where,
                     const std::string& path = "$") {
  // Integer 1 and unsigned 1 differ here. Past this point both sides have one type, so the
  // accessors chosen by a's type suit b too.
  if (a.type() != b.type()) {
    where = path + ": types differ";
    return false;
  }
  // A case returns true on equality; a break leads to the shared "values differ" report below.
  switch (a.type()) {
    case Json::nullValue:
      return true;
    case Json::intValue:
      if (a.asInt64() == b.asInt64()) return true;
      break;
    case Json::uintValue:
      if (a.asUInt64() == b.asUInt64()) return true;
      break;
    case Json::realValue: {
      const double x = a.asDouble(), y = b.asDouble();
      if (std::memcmp(&x, &y, sizeof x) == 0) return true;
      break;
    }
    case Json::stringValue: {
      const char *ab = nullptr, *ae = nullptr, *bb = nullptr, *be = nullptr;
      a.getString(&ab, &ae);
      b.getString(&bb, &be);
      // Lengths are compared first, so memcmp stays within both strings, and a NUL inside does not
      // end the comparison.
      if (ae - ab == be - bb && std::memcmp(ab, bb, static_cast<std::size_t>(ae - ab)) == 0)
        return true;
      break;
    }
    case Json::booleanValue:
      if (a.asBool() == b.asBool()) return true;
      break;
    case Json::arrayValue:
      if (a.size() != b.size()) break;
      for (Json::ArrayIndex i = 0; i < a.size(); ++i)
        if (!SameTree(a[i], b[i], where, path + "[" + std::to_string(i) + "]")) return false;
      return true;
    case Json::objectValue: {
      // With equal sizes, checking `ia` alone keeps `ib` in range as well. JsonCpp iterates
      // members in key order, so their order in the text plays no part.
      if (a.size() != b.size()) break;
      auto ia = a.begin();
      auto ib = b.begin();
      for (; ia != a.end(); ++ia, ++ib) {
        if (ia.name() != ib.name()) {
          where = path + ": member names differ";
          return false;
        }
        if (!SameTree(*ia, *ib, where, path + "." + ia.name())) return false;
      }
      return true;
    }
  }
  where = path + ": values differ";
  return false;
}

}  // namespace FastJson

#endif
