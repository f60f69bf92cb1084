#ifndef TAVO_DISPLAY_EVENTFILENAME_H
#define TAVO_DISPLAY_EVENTFILENAME_H

#include <optional>
#include <string>
#include <string_view>

namespace Display {

// The run, spill and event numbers an event file is named after:
// "OSKEEvent_<run>_<spill>_<event>.heprep".
struct EventFileName {
  long long run = 0;
  long long spill = 0;
  long long event = 0;

  // The numbers of a path whose file name has that form; nothing for any other name.
  static std::optional<EventFileName> Parse(std::string_view path);

  // "run R spill S event E"
  std::string key() const;

  friend bool operator<(const EventFileName& a, const EventFileName& b) {
    if (a.run != b.run) return a.run < b.run;
    if (a.spill != b.spill) return a.spill < b.spill;
    return a.event < b.event;
  }
  friend bool operator==(const EventFileName& a, const EventFileName& b) {
    return a.run == b.run && a.spill == b.spill && a.event == b.event;
  }
};

}  // namespace Display

#endif
