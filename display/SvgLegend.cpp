/*
 * Turns a scene and its analysis into the rows of a legend and the lines of text under it, written
 * as SVG. legendEntries makes a row for each non-empty event collection; drawLegend fits those
 * rows into the plan's grid, first merging them by path at the depth groupDepth finds, then
 * cutting the list. notesOf gathers what could not be drawn, and its notes and skipped count go on
 * to drawLegend. Entries point at styles inside the scene, so the scene must outlive them.
 */
#include "display/SvgDrawing.h"

#include <algorithm>
#include <map>

namespace Display::Svg {

// a.ring and a.dashed are read with the collection's index in the scene, so the analysis must come
// from this same scene, unchanged since.
std::vector<Entry> legendEntries(const Scene& scene, const Analysis& a) {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < scene.collections.size(); ++i) {
    const Collection& c = scene.collections[i];
    const std::size_t objects = objectCount(c);
    if (c.detector || objects == 0) continue;
    entries.push_back(Entry{c.path, c.path, &c.style, a.ring[i] != 0, a.dashed[i] != 0, objects,
                            c.pointCount(), c.hiddenCount});
  }
  return entries;
}

// More collections than rows: one row per top-level type.
// The depth at which the event's type paths part: 0 for our files' top types, 1 under a
// single "Event Data" holding everything.
int groupDepth(const Scene& scene) {
  // Returns the first depth at which two heads differ: if all share one head at depth 0 and part
  // at 1, the result is 1. With nothing to list it returns 0 at once, and 3 is the limit when no
  // split is found sooner.
  for (int depth = 0; depth < 3; ++depth) {
    std::string_view first;
    bool seen = false, deeper = false;
    for (const Collection& c : scene.collections) {
      if (c.detector || objectCount(c) == 0) continue;
      const std::string_view head = pathHead(c.path, depth);
      deeper = deeper || c.depth > depth;
      if (!seen) first = head, seen = true;
      if (head != first) return depth;
    }
    // No path goes below this depth, so looking further could not separate them.
    if (!deeper) return depth;
  }
  return 3;
}

namespace {

// Groups keep the order in which their heads first appear. Counts are summed, but style, ring and
// dashed are those of the first member, so the swatch shows that one alone.
std::vector<Entry> grouped(const std::vector<Entry>& entries, int depth) {
  std::vector<Entry> groups;
  std::vector<std::size_t> members;
  for (const Entry& e : entries) {
    const std::string top(pathHead(e.path, depth));
    auto g =
        std::find_if(groups.begin(), groups.end(), [&](const Entry& x) { return x.path == top; });
    if (g == groups.end()) {
      groups.push_back(Entry{top, top, e.style, e.ring, e.dashed, 0, 0, 0});
      members.push_back(0);
      // push_back may have moved the storage, so the iterator is taken afresh.
      g = groups.end() - 1;
    }
    g->objects += e.objects, g->points += e.points, g->hidden += e.hidden;
    ++members[static_cast<std::size_t>(g - groups.begin())];
  }
  // The count goes into the label alone and the path stays the bare head. A group of one gets no
  // suffix.
  for (std::size_t i = 0; i < groups.size(); ++i)
    if (members[i] > 1) groups[i].label += " (" + std::to_string(members[i]) + " collections)";
  return groups;
}

// Both kinds of swatch are centred on x + 9: the line runs 18 units from x, and the marker sits at
// its middle. The text drawn at x + 26 relies on that width.
void legendSwatch(Writer& w, const Entry& e, double x, double y) {
  const Style& style = *e.style;
  if (!pointLike(style)) {
    w << "<path d=\"M";
    w.num(x) << " ";
    w.num(y) << "h18\" stroke=\"";
    w.colour(style.colour()) << "\" stroke-width=\"2\"";
    if (e.dashed) w << " stroke-dasharray=\"7 4\"";
    w << "/>";
  } else {
    // The colour is set on the group, and marker is told not to write its own, so the mark
    // inherits fill and stroke from here.
    w << "<g fill=\"" << (e.ring ? "none" : "");
    if (!e.ring) w.colour(style.colour());
    w << "\" stroke=\"";
    w.colour(style.colour()) << "\" stroke-width=\"1.5\">";
    marker(w, style, x + 9, y, "", false, style.colour(), e.ring);
    w << "</g>";
  }
}

// The point count is left out when it equals the object count. With 12 objects, 340 points and 2
// hidden, the label is followed by "12 (340 points), 2 hidden".
std::string entryText(const Entry& e) {
  std::string line = e.label + "  " + std::to_string(e.objects);
  if (e.points != e.objects) line += " (" + std::to_string(e.points) + " points)";
  if (e.hidden) line += ", " + std::to_string(e.hidden) + " hidden";
  return line;
}

}  // namespace

// The legend and, below it, the detector's entry, the hidden count and the notes.
void drawLegend(Writer& w, const Scene& scene, const std::vector<Entry>& all,
                const LegendPlan& plan, const std::vector<std::string>& foot,
                const std::vector<std::string>& notes, std::size_t skipped) {
  const Rect& box = plan.box;
  const std::size_t capacity = plan.columns * plan.rows;
  std::vector<Entry> entries = all.size() > capacity ? grouped(all, groupDepth(scene)) : all;
  std::size_t more = 0;
  // The last cell is given up for the "more" line. With 20 cells and 26 rows, 19 are shown and
  // more is 7; after grouping, these are groups and not collections.
  if (entries.size() > capacity) {
    const std::size_t shown = capacity > 0 ? capacity - 1 : 0;
    more = entries.size() - shown;
    entries.resize(shown);
  }
  const double columnWidth = box.w / static_cast<double>(std::max<std::size_t>(plan.columns, 1));
  w << "<g class=\"legend\" font-size=\"12\" fill=\"" << kTextColour << "\">";
  text(w, box.x, box.y + 14, all.empty() ? "No event objects" : "Event collections (objects)",
       " font-weight=\"bold\"");
  const double top = box.y + 36;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    // Cells fill down each column first: with 5 rows, entry 7 lands in column 1, row 2.
    const double x = box.x + columnWidth * static_cast<double>(i / plan.rows);
    const double y = top + kRowHeight * static_cast<double>(i % plan.rows);
    w << "<g class=\"legend-entry\" data-path=\"";
    w.escaped(e.path) << "\" data-objects=\"" << std::to_string(e.objects) << "\" data-points=\""
                      << std::to_string(e.points) << "\">";
    legendSwatch(w, e, x, y - 4);
    text(w, x + 26, y, fitted(entryText(e), columnWidth - 34, 12));
    w << "</g>";
  }
  if (more) {
    const std::size_t i = entries.size();
    text(w, box.x + columnWidth * static_cast<double>(i / plan.rows) + 26,
         top + kRowHeight * static_cast<double>(i % plan.rows),
         "\u2026 " + std::to_string(more) + " more, drawn but not listed");
  }
  // The lines are anchored to the bottom of the box, the last one 10 above its edge, so three
  // lines start two line heights higher. The notes carry on from the y that the foot lines leave.
  double y = box.y + box.h - 10 - kFootHeight * static_cast<double>(foot.size() + notes.size() - 1);
  const auto detector =
      std::find_if(scene.collections.begin(), scene.collections.end(),
                   [](const Collection& c) { return c.detector && !c.primitives.empty(); });
  for (const std::string& line : foot) {
    // Comparing addresses singles out the first foot line, even if another has the same text; it
    // takes the swatch of the first detector collection that has primitives.
    if (&line == &foot.front() && detector != scene.collections.end()) {
      w << "<g opacity=\"0.45\"><path d=\"M";
      w.num(box.x) << " ";
      w.num(y - 4) << "h18\" stroke=\"";
      w.colour(detector->style.colour()) << "\" stroke-width=\"2\"/></g>";
      text(w, box.x + 26, y, fitted(line, box.w - 26, 12),
           (std::string(" fill=\"") + kAxisColour + "\"").c_str());
    } else {
      text(w, box.x, y, fitted(line, box.w, 12),
           (std::string(" fill=\"") + kAxisColour + "\"").c_str());
    }
    y += kFootHeight;
  }
  w << "</g>\n<g id=\"notes\" data-skipped-points=\"" << std::to_string(skipped)
    << "\" font-size=\"12\" fill=\"" << kNoteColour << "\">";
  for (const std::string& note : notes) {
    text(w, box.x, y, fitted(note, box.w, 12));
    y += kFootHeight;
  }
  w << "</g>\n";
}

// What cannot be drawn, one line per kind.
std::vector<std::string> notesOf(const Scene& scene, std::size_t& skipped) {
  // Detector collections are counted here too. skipped is overwritten, not added to.
  std::vector<std::string> notes;
  std::size_t notFinite = 0, tooFar = 0;
  std::map<std::string, std::vector<std::string>> otherDrawAs;
  for (const Collection& collection : scene.collections)
    for (const Primitive& primitive : collection.primitives) {
      if (primitive.style.drawAs == DrawAs::Other) {
        // The map is sorted by word, so the notes come out in the same order each time.
        auto& paths = otherDrawAs[primitive.style.drawAsName];
        // Collections are visited one after another, so comparing with the last path is enough to
        // list a collection once however many of its primitives match.
        if (paths.empty() || paths.back() != collection.path) paths.push_back(collection.path);
      }
      for (const Point& point : primitive.points) {
        const Fault fault = faultOf(point);
        notFinite += fault == Fault::NotFinite;
        tooFar += fault == Fault::TooFar;
      }
    }
  skipped = notFinite + tooFar;
  if (skipped > 0) {
    std::string note =
        std::to_string(skipped) + (skipped == 1 ? " point" : " points") + " not drawn:";
    // Three points of one kind and two of the other give "5 points not drawn: 3 with a coordinate
    // that is not finite, 2 beyond 1e9 mm".
    if (notFinite)
      note += " " + std::to_string(notFinite) + " with a coordinate that is not finite";
    if (notFinite && tooFar) note += ",";
    if (tooFar) note += " " + std::to_string(tooFar) + " beyond 1e9 mm";
    notes.push_back(note);
  }
  for (const auto& [word, paths] : otherDrawAs) {
    if (paths.size() == 1) {
      notes.push_back(paths[0] + ": DrawAs \"" + word + "\" is drawn as points");
      continue;
    }
    std::string note = "DrawAs \"" + word + "\" is drawn as points in " +
                       std::to_string(paths.size()) + " collections: " + paths[0];
    // At most four paths are named, counting the first one above; a fifth or later is shown by the
    // ellipsis.
    for (std::size_t i = 1; i < paths.size() && i < 4; ++i) note += ", " + paths[i];
    if (paths.size() > 4) note += ", \u2026";
    notes.push_back(note);
  }
  return notes;
}

std::string hiddenLine(std::size_t hidden) {
  return std::to_string(hidden) + (hidden == 1 ? " object" : " objects") +
         " hidden by Visibility, neither drawn nor framed";
}

}  // namespace Display::Svg
