/*
 * Walks a scene from its collections down to the attributes of single points and aborts at the
 * first text that breaks a limit or is not clean UTF-8, so that a fuzz target calling it turns a
 * broken promise into a crash.
 */
#ifndef TAVO_DISPLAY_FUZZ_SCENECHECK_H
#define TAVO_DISPLAY_FUZZ_SCENECHECK_H

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "display/Scene.h"
#include "display/Utf8Text.h"

namespace FuzzCheck {

// Every text a scene hands on is clean UTF-8 and within the length the reader promises.
inline void CheckSceneText(const Display::Scene& scene) {
  const auto check = [](std::string_view text, std::size_t limit) {
    if (text.size() > limit || !Display::Utf8Text::IsClean(text)) {
      // Only the size is printed, since the text itself may be the malformed bytes.
      std::fprintf(stderr, "scene text not clean or too long (%zu bytes)\n", text.size());
      std::abort();
    }
  };
  for (const Display::Collection& c : scene.collections) {
    check(c.name, Display::kMaxNameBytes);
    for (const Display::AttDef& d : c.attdefs) {
      check(d.name, Display::kMaxNameBytes);
      check(d.desc, Display::kMaxValueBytes);
    }
    for (const Display::Primitive& p : c.primitives) {
      for (const Display::Attribute& a : p.attributes) {
        check(a.name, Display::kMaxNameBytes);
        check(a.value, Display::kMaxValueBytes);
      }
      // A point's values have the same limit as a primitive's.
      for (const Display::Point& q : p.points)
        for (const Display::Attribute& a : q.attributes) check(a.value, Display::kMaxValueBytes);
    }
  }
}

}  // namespace FuzzCheck

#endif
