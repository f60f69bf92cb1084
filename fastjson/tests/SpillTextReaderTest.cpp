#include "fastjson/SpillTextReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/JsonCppSpillConverter.h"
#include "framework/JsonWrapper.h"

namespace {

// Everything a spill record holds, doubles by their bits.
class Description {
 public:
  explicit Description(const TAVO::Data& data) {
    const TAVO::Spill* spill = data.GetSpill();
    if (!spill) {
      _out << "no spill";
      return;
    }
    _out << spill->GetRunNumber() << ' ' << spill->GetSpillNumber() << ' '
         << spill->GetDaqEventType() << '\n';
    const TAVO::ReconEventPArray* events = spill->GetReconEvents();
    if (!events) {
      _out << "no event list";
      return;
    }
    for (const auto& event : *events) {
      _out << "event\n";
      if (!event) continue;
      if (const TAVO::TOFEvent* tof = event->GetTOFEvent()) {
        const TAVO::TOFEventSpacePoint sp = tof->GetTOFEventSpacePoint();
        for (const auto& station : {sp.GetTOF0SpacePointArray(), sp.GetTOF1SpacePointArray(),
                                    sp.GetTOF2SpacePointArray()}) {
          _out << "tof";
          for (const auto& p : station)
            numbers({p.GetGlobalPosX(), p.GetGlobalPosY(), p.GetGlobalPosZ()});
          _out << '\n';
        }
      }
      if (const TAVO::SciFiEvent* s = event->GetSciFiEvent()) {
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
  void numbers(std::initializer_list<double> values) {
    char buffer[64];
    for (const double v : values) {
      std::snprintf(buffer, sizeof buffer, " %a", v);
      _out << buffer;
    }
    _out << ';';
  }
  std::ostringstream _out;
};

// The description of the spill, or "failed: " and the message.
template <typename F>
std::string outcome(F make) {
  try {
    const std::unique_ptr<TAVO::Data> data(make());
    return Description(*data).text();
  } catch (const std::exception& e) {
    return std::string("failed: ") + e.what();
  }
}

std::string quick(const std::string& text) {
  return outcome([&] { return FastJson::SpillFromText(text); });
}

std::string wholeChain(const std::string& text) {
  return outcome([&] {
    const Json::Value tree = JsonWrapper::StringToJson(text);
    return TAVO::JsonCppSpillConverter().convert(&tree);
  });
}

TEST(SpillTextReader, ReadsTheSampleSpillsAsTheWholeChainDoes) {
  std::ifstream in(std::string(TAVO_SOURCE_DIR) + "/data/sample_spills.jsonl");
  ASSERT_TRUE(in);
  int spills = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    ++spills;
    const std::string expected = wholeChain(line);
    ASSERT_EQ(expected.rfind("failed", 0), std::string::npos) << expected;
    EXPECT_EQ(quick(line), expected) << "spill " << spills;
  }
  EXPECT_GT(spills, 0);
}

// Failures and odd documents end as the whole chain ends, whichever event or member holds
// the fault and wherever the text breaks.
TEST(SpillTextReader, EndsAsTheWholeChainForFaultsAndOddDocuments) {
  const std::string head =
      R"({"run_number": 7, "spill_number": 3, "daq_event_type": "physics_event", )";
  const std::string good =
      R"({"tof_event": {"tof_space_points": {"tof0": [{"global_pos_x": 1, "global_pos_y": NaN, "global_pos_z": -Infinity}]}}})";
  const std::string bad =
      R"({"tof_event": {"tof_space_points": {"tof1": [{"global_pos_x": "a"}]}}})";
  const struct {
    const char* name;
    std::string text;
    bool fails;
  } cases[] = {
      {"events", head + R"("recon_events": [)" + good + ", null, {}]}", false},
      {"no event list", head + R"("recon_events": null})", false},
      {"absent event list", head + R"("x": []})", false},
      {"empty event list", head + R"("recon_events": []})", false},
      {"events before the members",
       R"({"recon_events": [)" + good +
           R"(], "run_number": 1, "spill_number": 2, "daq_event_type": "x"})",
       false},
      {"bad third event", head + R"("recon_events": [)" + good + ", null, " + bad + "]}", true},
      {"syntax error after a bad event", head + R"("recon_events": [)" + bad + "]} x", true},
      {"members missing, events fine", R"({"recon_events": [)" + good + "]}", true},
      {"members missing, event bad", R"({"recon_events": [)" + bad + "]}", true},
      {"event not an object", head + R"("recon_events": [1]})", true},
      {"event list not an array", head + R"("recon_events": 5})", true},
      {"later event list replaces a bad one",
       head + R"("recon_events": [)" + bad + R"(], "recon_events": [)" + good + "]}", false},
      {"later event list replaces a good one",
       head + R"("recon_events": [)" + good + R"(], "recon_events": null})", false},
      {"comment for the framework's parser", "// c\n" + head + R"("recon_events": [)" + good + "]}",
       false},
      {"not an object", "[1, 2]", true},
      {"not JSON", "{", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = wholeChain(c.text);
    EXPECT_EQ(expected.rfind("failed", 0) == 0, c.fails) << expected;
    EXPECT_EQ(quick(c.text), expected);
  }
}

}  // namespace
