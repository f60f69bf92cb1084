/*
 * Compares the direct reading of a Python dict by SpillFromPlainDict with the longer way through
 * the text of json.dumps. The direct reading may decline a dict by returning a null record, and
 * PyDictDataConverter must end as the text does whichever way it takes. The results pass through
 * outcome, which turns a record or an exception into text, so successes and failures are compared
 * alike. The table also states which spills the direct reading takes, so a reading that declines
 * more than before is noticed even while the results stay right. The tests for a low recursion
 * limit and a replaced json.dumps change the state of the interpreter and put it back.
 */
#include "converters/PyDictSpillReader.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "PyTestSupport.h"
#include "converters/PyDictDataConverter.h"
#include "converters/PyDictStringConverter.h"
#include "fastjson/SpillTextReader.h"
#include "fastjson/tests/SpillDescription.h"
#include "framework/Exception.h"

using namespace TAVO;
using TavoTest::pyEval;
using TavoTest::pyExec;

namespace {

// The record's every value (doubles by their bits), or the failure with its location.
template <typename Make>
std::string outcome(Make make) {
  std::string text;
  try {
    const std::unique_ptr<Data> data(make());
    // A null record is an answer and not a failure: the reading has declined the dict.
    text = data ? FastJson::Description(*data).text() : "not taken";
  } catch (const Exceptions::Exception& e) {
    text = "failed: " + e.GetMessage() + " at " + e.GetLocation();
  }
  // A failed call may leave a Python error set, which would disturb the next evaluation. A caller
  // that wants to see that error must look for it inside make.
  PyErr_Clear();
  return text;
}

std::string textWay(PyObject* value) {
  return outcome([&] {
    // The holder is declared before the view and lives to the end of the lambda, so what it holds
    // is still there while SpillFromText reads the text.
    PyRef holder;
    const std::string_view text = PyDictStringConverter::dumps(value, holder);
    return FastJson::SpillFromText(text);
  });
}

struct Case {
  const char* spill;  // a Python expression; `ok` and `ev(...)` are defined below
  // A spill that the direct reading ends with an exception counts as taken too, since only a null
  // record gives "not taken".
  bool direct;        // whether the direct reading takes it (else the text's way runs)
};

// Spills of every kind of fault and odd value, each with the direct reading's verdict. Both
// ways must then end alike: the same record or the same message naming the same path.
const Case kCases[] = {
    {"{}", true},
    {"[]", false},
    {"ok(run_number=1.5)", true},
    {"ok(run_number=3.0)", true},
    {"ok(run_number=2**31)", true},
    {"ok(run_number=-2**31 - 1)", true},
    {"ok(run_number=2**63)", true},
    {"ok(run_number=2**64)", true},
    {"ok(run_number=-2**63 - 1)", true},
    {"ok(run_number=10**30)", true},
    {"ok(run_number=float('nan'))", true},
    {"ok(run_number=-float('inf'))", true},
    {"ok(run_number=2147483647.0)", true},
    {"ok(run_number=True)", true},
    {"ok(run_number=None)", true},
    {"ok(run_number='1')", true},
    {"ok(spill_number=[])", true},
    {"ok(daq_event_type=3)", true},
    {"ok(daq_event_type='\\u00e9\\x00\\U0001f600')", true},
    {"ok(recon_events=3)", true},
    {"ok(recon_events={})", true},
    {"ok(recon_events=None)", true},
    {"ok(recon_events=[None, 1])", true},
    {"ok(recon_events=[[]])", true},
    {"ok(recon_events=[{'tof_event': 5}])", true},
    {"ev(tof_event={})", true},
    {"ev(tof_event={'tof_space_points': {'tof1': {}}})", true},
    {"ev(tof_event={'tof_space_points': {'tof1': [1]}})", true},
    {"ev(tof_event={'tof_space_points': {'tof2': [{'global_pos_x': 'a'}]}})", true},
    {"ev(tof_event={'tof_space_points': {'tof0': [{'global_pos_x': 1, 'global_pos_y': None}]}})",
     true},
    {"ev(sci_fi_event=[])", true},
    {"ev(sci_fi_event={'clusters': [{'tracker': 0, 'station': 1, 'plane': 2, 'alpha': 1.0, "
     "'position': {'x': True}}]})",
     true},
    {"ev(sci_fi_event={'space_points': [{'tracker': 2**40}]})", true},
    {"ev(sci_fi_event={'straight_pr_tracks': [{'tracker': 1.5}]})", true},
    {"ev(sci_fi_event={'tracks': [{'tracker': 0, 'track_points': [{'tracker': 0, 'station': 1, "
     "'plane': 0, 'position': {'x': 1, 'y': 2, 'z': 3}}]}]})",
     true},
    {"ev(sci_fi_event={'helical_pr_tracks': [{'tracker': 1, 'R': 1e308, 'dsdz': -0.0, "
     "'line_sz_c': 5e-324, 'circle_x0': float('nan'), 'circle_y0': -float('nan'), "
     "'reference_position': {'x': 2**53 + 1, 'y': 2**64 + 3, 'z': -10**30}}]})",
     true},
    {"ev(sci_fi_event={'helical_pr_tracks': [{'tracker': 0, 'R': float('inf'), 'dsdz': 2.5, "
     "'line_sz_c': 0.1, 'circle_x0': 2**1024 - 2**970 - 1, 'circle_y0': 1e-320, "
     "'reference_position': {'x': 2.2250738585072014e-308, 'y': 1e22, 'z': 9007199254740993}}]})",
     true},
    {"ev(unread=[1, 2.5, 'x', None, True, {'a': []}], sci_fi_event=None)", true},
    // The text's way: what the direct reading does not take.
    {"ok(unread={1: 2})", false},
    {"ok(unread={None: 2, True: 3})", false},
    {"ok(unread={(1, 2): 3})", false},
    {"ok(unread={1, 2})", false},
    {"ok(unread=object())", false},
    {"ok(unread=(1, 2))", false},
    {"ok(unread=b'x')", false},
    {"ok(unread=10**400)", false},
    {"ok(unread=2**1024 - 2**970)", false},
    {"ok(unread='\\ud800')", false},
    {"ok(**{'\\udc00': 1})", false},
    {"ok(run_number=IntSub(3))", false},
    {"ok(unread=FloatSub(2.5))", false},
    {"ok(recon_events=ListSub([{}]))", false},
    {"ok(recon_events=[DictSub()])", false},
    {"DictSub(ok())", false},
    {"cycle()", false},
    {"ok(unread=nest(300))", false},
    {"ok(unread=nest(150))", true},
};

// ok(**members): a spill with those members; ev(**members): a spill whose second event has
// them; subclasses of the JSON types; a cycle; nest(depth).
void defineSpillHelpers() {
  // For example, nest(2) gives [{'x': 1.0}]: step 0 makes the dict, step 1 the list. The None that
  // ev puts first moves the tested event to index 1. A FloatSub(2.5) prints itself as 1.0, so
  // asking the object for its text differs from reading its value. The spill from cycle contains
  // itself, so a walk with no bound on its depth would not end.
  pyExec(R"PY(
import json
def ok(**members):
    spill = {'run_number': 7, 'spill_number': 2, 'daq_event_type': 'physics_event',
             'recon_events': []}
    spill.update(members)
    return spill
def ev(**members):
    return ok(recon_events=[None, members])
class IntSub(int): pass
class FloatSub(float):
    def __repr__(self): return '1.0'
class ListSub(list): pass
class DictSub(dict): pass
def cycle():
    spill = ok(recon_events=[{}])
    spill['recon_events'][0]['sci_fi_event'] = spill
    return spill
def nest(depth):
    v = 1.0
    for i in range(depth):
        v = [v] if i % 2 else {'x': v}
    return v
)PY");
}

}  // namespace

TEST(PyDictSpillReader, EndsAsTheTextOfJsonDumpsEndsOnEveryCase) {
  defineSpillHelpers();
  for (const Case& c : kCases) {
    const PyRef spill = pyEval(c.spill);
    ASSERT_TRUE(spill) << c.spill;
    // The count is taken before three conversions of the same object, and must be the same after
    // all of them.
    const Py_ssize_t references = Py_REFCNT(spill.get());
    const std::string expected = textWay(spill.get());
    bool errorLeft = false;
    const std::string direct = outcome([&] {
      std::unique_ptr<Data> data = SpillFromPlainDict(spill.get());
      // The flag is read here because outcome clears the error before it returns. An exception
      // skips this line.
      errorLeft = PyErr_Occurred() != nullptr;
      return data;
    });
    EXPECT_FALSE(errorLeft) << c.spill;
    // The table has neighbours on both sides of a limit: 2**1024 - 2**970 lies halfway between the
    // largest double, 2**1024 - 2**971, and 2**1024, and rounds up out of range, so it is left to
    // the text. One less rounds down to the largest double and is taken. In the same way nest(150)
    // is taken and nest(300) is not.
    EXPECT_EQ(direct != "not taken", c.direct) << c.spill << ": " << direct;
    // For a declined spill there is nothing to compare, as the direct outcome is then just "not
    // taken".
    if (c.direct) EXPECT_EQ(direct, expected) << c.spill;
    // This holds for every row, because the converter falls back to the text where the direct
    // reading declines.
    EXPECT_EQ(outcome([&] { return PyDictDataConverter().convert(spill.get()); }), expected)
        << c.spill;
    EXPECT_EQ(Py_REFCNT(spill.get()), references) << c.spill;
  }
}

// Under a low recursion limit json.dumps fails on a nesting it writes otherwise: a dict that
// comes near the limit goes the text's way, and fails there.
TEST(PyDictSpillReader, LeavesDictsNearTheRecursionLimitToTheText) {
  defineSpillHelpers();
  // The old limit is saved in a Python variable, from which it is restored below.
  pyExec("import sys\nsaved_limit = sys.getrecursionlimit()\nsys.setrecursionlimit(60)\n");
  const PyRef shallow = pyEval("ok(unread=nest(10))");
  // With the spill dict around it, nest(58) makes 59 nested containers, one short of the limit of
  // 60, while nest(10) makes 11. The helper builds them in a loop, so making them does not itself
  // recurse.
  const PyRef deep = pyEval("ok(unread=nest(58))");
  const std::string shallowDirect = outcome([&] { return SpillFromPlainDict(shallow.get()); });
  const std::string deepDirect = outcome([&] { return SpillFromPlainDict(deep.get()); });
  const std::string deepText = textWay(deep.get());
  // The limit goes back before the first check. The three outcomes above were made under the low
  // limit, while the text of the shallow spill below is made under the usual one.
  pyExec("sys.setrecursionlimit(saved_limit)\n");
  EXPECT_EQ(shallowDirect, textWay(shallow.get()));
  // A record here would be wrong, since json.dumps fails on the same dict under that limit.
  EXPECT_EQ(deepDirect, "not taken");
  EXPECT_EQ(
      deepText,
      "failed: Failed to extract string from dumps output at PyDictStringConverter::_convert");
}

// A replaced json.dumps is the one that runs.
TEST(PyDictSpillReader, AReplacedDumpsIsCalled) {
  defineSpillHelpers();
  // The replacement writes a changed copy of the dict, with run_number 99 where ok() has 7, so the
  // result tells which way was taken.
  pyExec(
      "saved_dumps = json.dumps\n"
      "json.dumps = lambda d: saved_dumps(dict(d, run_number=99))\n");
  const PyRef spill = pyEval("ok()");
  const std::string converted = outcome([&] { return PyDictDataConverter().convert(spill.get()); });
  // The real function is put back before the check, so a failed check cannot leave the replacement
  // in place.
  pyExec("json.dumps = saved_dumps\n");
  // A search by rfind from position 0 can match only at the start, so this compares the beginning
  // of the description.
  EXPECT_EQ(converted.rfind("99 2 physics_event", 0), 0u) << converted;
}
