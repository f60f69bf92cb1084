/*
 * Turns a spill record into text, so that two records can be compared as strings and a mismatch
 * can be read in the test output. The constructor walks the record once and writes everything into
 * a stream; text() then returns the result. Missing parts leave a marker or no line.
 */
#ifndef TAVO_FASTJSON_TESTS_SPILLDESCRIPTION_H
#define TAVO_FASTJSON_TESTS_SPILLDESCRIPTION_H

#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <string>

#include "framework/Data.h"
#include "framework/Spill.h"

namespace FastJson {

// Everything a spill record holds, doubles by their bits.
class Description {
 public:
  // The record is read only here and no reference to it is kept, so it may be destroyed before
  // text() is called.
  explicit Description(const TAVO::Data& data) {
    const TAVO::Spill* spill = data.GetSpill();
    if (!spill) {
      _out << "no spill";
      return;
    }
    _out << spill->GetRunNumber() << ' ' << spill->GetSpillNumber() << ' '
         << spill->GetDaqEventType() << '\n';
    const TAVO::ReconEventPArray* events = spill->GetReconEvents();
    // A null list is told apart from an empty one, which adds nothing after the header line.
    if (!events) {
      _out << "no event list";
      return;
    }
    for (const auto& event : *events) {
      // Written before the null check, so a null event still counts in the text and the events
      // after it keep their place.
      _out << "event\n";
      if (!event) continue;
      if (const TAVO::TOFEvent* tof = event->GetTOFEvent()) {
        const TAVO::TOFEventSpacePoint sp = tof->GetTOFEventSpacePoint();
        // Each station writes its "tof" line even when it has no points, so a point that moved
        // from one station to another changes the text.
        for (const auto& station : {sp.GetTOF0SpacePointArray(), sp.GetTOF1SpacePointArray(),
                                    sp.GetTOF2SpacePointArray()}) {
          _out << "tof";
          for (const auto& p : station)
            numbers({p.GetGlobalPosX(), p.GetGlobalPosY(), p.GetGlobalPosZ()});
          _out << '\n';
        }
      }
      if (const TAVO::SciFiEvent* s = event->GetSciFiEvent()) {
        // Integer fields are cast explicitly because a braced list of doubles does not accept
        // narrowing from a non-constant integer.
        for (const auto& c : s->clusters())
          numbers({double(c->tracker), double(c->station), double(c->plane), c->alpha,
                   c->position.x(), c->position.y(), c->position.z()});
        for (const auto& p : s->spacepoints())
          numbers({double(p->tracker), double(p->station), p->position.x(), p->position.y(),
                   p->position.z()});
        for (const auto& t : s->straightprtracks())
          numbers({double(t->tracker), t->x0, t->mx, t->y0, t->my});
        for (const auto& t : s->helicalprtracks())
          numbers({double(t->tracker), t->R, t->dsdz, t->line_sz_c, t->circle_x0, t->circle_y0,
                   t->reference_position.x(), t->reference_position.y(),
                   t->reference_position.z()});
        for (const auto& t : s->scifitracks()) {
          _out << "track " << t->tracker;
          for (const auto& p : t->track_points)
            numbers({double(p->tracker), double(p->station), double(p->plane), p->position.x(),
                     p->position.y(), p->position.z(), p->momentum.x(), p->momentum.y(),
                     p->momentum.z()});
        }
        _out << '\n';
      }
    }
  }
  std::string text() const { return _out.str(); }

 private:
  // Writes one group, closed by a semicolon: {1, 0.5} typically gives " 0x1p+0 0x1p-1;".
  void numbers(std::initializer_list<double> values) {
    char buffer[64];
    for (const double v : values) {
      // Hexadecimal output is exact, so finite doubles that differ in the last bit, or zeros that
      // differ in sign, print differently. The longest needs about 25 characters, well within the
      // buffer.
      std::snprintf(buffer, sizeof buffer, " %a", v);
      _out << buffer;
    }
    _out << ';';
  }
  std::ostringstream _out;
};

}  // namespace FastJson

#endif
