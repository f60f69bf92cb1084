/*
 * Draws a scene as SVG text, either a full page of projections with axes and a legend or a small
 * thumbnail with a caption. Both paths analyse the scene, summarise what fired, place the panels
 * and then append to one Writer in document order, so what is written later is painted on top. For
 * the full page, layoutPage, addTrackerSides and planLegend share a running y in PageLayout that
 * each may move down. The SVG header needs the final height, so all layout has to finish before
 * the first byte is written.
 */
#include "display/SvgRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "display/EventFileName.h"
#include "display/SvgDrawing.h"

namespace Display {

using namespace Svg;

namespace {

// Indexed by the side loops' counter, so the z-x title must stay first and the z-y title second.
const char* const kSideTitles[] = {"z-x, seen from above (+y)",
                                   "z-y, seen from the side (\u2212x)"};
constexpr const char* kXyTitle = "x-y, seen from downstream (beam towards you)";

// Rounds to whole millimetres, so 12.6 gives "13"; a huge value is truncated at the buffer's size
// instead of overrunning it.
std::string mm(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.0f", value);
  return buffer;
}

// A side view's height: what its width holds of the data at one scale, within bounds.
double sideHeight(const Span& s, double width, const PanelLook& look, double lo, double hi) {
  const double plotW = width - look.padLeft - look.padRight;
  // One scale for both axes: a plot 1000 wide over a horizontal span of 2000 mm needs 100 of
  // height for a vertical span of 200 mm. The horizontal span must not be zero; the callers pass
  // it through padded with kMinimumSpan first.
  const double need = plotW * (s.vHi - s.vLo) / (s.hHi - s.hLo);
  return std::clamp(need + look.padTop + look.padBottom, lo, hi);
}

constexpr double kMinimumSpan = 50;  // mm: a lone point is not blown up without end

// h and v are axis indices into the coordinates: 0 is x, 1 is y, 2 is z. A null region means the
// whole event. The braces fill Panel by position, so they must follow its member order, and the
// frame is computed afterwards from the box and the data.
Panel makePanel(const Scene& scene, const Analysis& a, std::string id, std::string title, int h,
                int v, const Part* region, Rect box, const PanelLook& look) {
  Panel p{std::move(id), std::move(title), h, v, box, region, {}};
  p.frame = fit(padded(eventSpan(scene, a, h, v, region), kMinimumSpan), plotOf(box, look));
  return p;
}

// Opens the svg element, which the caller must close. The view box equals the size, so layout
// units are the picture's own units, and the background comes first so that it lies under
// everything else.
void header(Writer& w, double width, double height, const std::string& title) {
  w << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
  w.num(width) << "\" height=\"";
  w.num(height) << "\" viewBox=\"0 0 ";
  w.num(width) << " ";
  w.num(height) << "\" font-family=\"DejaVu Sans, Verdana, sans-serif\">\n<title>";
  w.escaped(title) << "</title>\n<rect width=\"100%\" height=\"100%\" fill=\"" << kBackground
                   << "\"/>\n";
}

// Gives "b.heprep" for "a/b.heprep", the input itself when it has no slash, and an empty string
// when it ends in one.
std::string baseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string SceneSummary::caption() const {
  if (fired.empty() && counts.empty()) return "no event objects";
  std::string text;
  for (const std::string& part : fired) text += (text.empty() ? "" : " ") + part;
  // Text is still empty here when no part fired, which can happen with counts present: the result
  // is then like "no detector part fired; TOFPoints 3".
  text += text.empty() ? "no detector part fired" : " fired";
  for (std::size_t i = 0; i < counts.size(); ++i)
    text += (i == 0 ? "; " : ", ") + counts[i].first + " " + std::to_string(counts[i].second);
  return text;
}

SceneSummary SvgRenderer::Summarize(const Scene& scene) {
  SceneSummary summary;
  const std::vector<Part> parts = partsOf(scene);
  std::vector<char> fired(parts.size(), 0);
  const int depth = groupDepth(scene);
  for (const Collection& c : scene.collections) {
    // Added before the skip below, so hidden primitives count even in a collection that has no
    // objects to draw.
    summary.hidden += c.hiddenCount;
    const std::size_t objects = objectCount(c);
    if (c.detector || objects == 0) continue;
    // Collections whose paths share this head are added up under one name.
    const std::string top(pathHead(c.path, depth));
    // A linear search in a vector keeps the names in the order the scene first mentions them,
    // which a sorted map would lose.
    auto count = std::find_if(summary.counts.begin(), summary.counts.end(),
                              [&](const auto& entry) { return entry.first == top; });
    if (count == summary.counts.end())
      count = summary.counts.insert(summary.counts.end(), {top, 0});
    count->second += objects;
    // A detector part fired when it holds a hit: tracks pass through parts they did not fire.
    for (const Primitive& primitive : c.primitives) {
      if (!pointLike(primitive.style)) continue;
      // There is no stop at the first match, so a point lying in two overlapping boxes marks both
      // parts. A part already marked skips the box test.
      for (const Point& p : primitive.points)
        for (std::size_t i = 0; i < parts.size(); ++i)
          if (!fired[i] && drawable(p) && parts[i].box.contains(p, 1.0)) fired[i] = 1;
    }
  }
  // Reading the flags by index names each part once and in the order of partsOf, whatever order
  // the hits came in.
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (fired[i]) summary.fired.push_back(parts[i].label);
  return summary;
}

std::string SvgRenderer::TitleFor(const std::string& path) {
  if (const auto numbers = EventFileName::Parse(path))
    return "Run " + std::to_string(numbers->run) + ", spill " + std::to_string(numbers->spill) +
           ", event " + std::to_string(numbers->event);
  return baseName(path);
}

namespace {

// The page's panels: the x-y views in the first row (the whole event, then each tracker), the
// side views of the whole event at full width, then each tracker's side views.
struct PageLayout {
  // In drawing order; Render relies on the whole event's x-y view being at index 0.
  std::vector<Panel> panels;
  std::size_t overviews = 0;  // the panels of the whole event come first
  double y = 54;              // below the last row
};

void addTrackerSides(PageLayout& page, const Scene& scene, const Analysis& a, double width) {
  const std::size_t nTrackers = a.trackers.size();
  // Two trackers share each row side by side; otherwise a panel gets the full width.
  const double w = nTrackers == 2 ? (width - kGap) / 2 : width;
  for (int side = 0; side < 2; ++side) {
    const int v = side == 0 ? 0 : 1;
    // The first pass over the trackers finds the greatest height any of them needs, and the second
    // places the panels, so that neighbours in a row are equally high.
    double h = 150;
    for (std::size_t k = 0; k < nTrackers; ++k)
      h = std::max(
          h, sideHeight(padded(eventSpan(scene, a, 2, v, &a.parts[a.trackers[k]]), kMinimumSpan), w,
                        kFullLook, 150, 330));
    for (std::size_t k = 0; k < nTrackers; ++k) {
      const Part& part = a.parts[a.trackers[k]];
      page.panels.push_back(
          makePanel(scene, a, part.label + (side == 0 ? " z-x" : " z-y"),
                    part.label + " " + kSideTitles[side], 2, v, &part,
                    Rect{kMargin + (w + kGap) * static_cast<double>(k), page.y, w, h}, kFullLook));
    }
    page.y += h + kGap;
  }
}

PageLayout layoutPage(const Scene& scene, const Analysis& a, double width, double xySize) {
  PageLayout page;
  const std::size_t nTrackers = a.trackers.size();
  page.panels.push_back(makePanel(scene, a, "x-y", kXyTitle, 0, 1, nullptr,
                                  Rect{kMargin, page.y, xySize, xySize}, kFullLook));
  // Column 0 holds the whole event, so tracker k goes to column k + 1 of the same row; y moves
  // down only after the loop.
  for (std::size_t k = 0; k < nTrackers; ++k) {
    const Part& part = a.parts[a.trackers[k]];
    page.panels.push_back(makePanel(
        scene, a, part.label + " x-y",
        part.label + " x-y, z " + mm(part.box.lo[2]) + " to " + mm(part.box.hi[2]) +
            " mm, from downstream",
        0, 1, &part,
        Rect{kMargin + (xySize + kGap) * static_cast<double>(k + 1), page.y, xySize, xySize},
        kFullLook));
  }
  page.y += xySize + kGap;
  for (int side = 0; side < 2; ++side) {
    const int v = side == 0 ? 0 : 1;
    const double h = sideHeight(padded(eventSpan(scene, a, 2, v, nullptr), kMinimumSpan), width,
                                kFullLook, 150, 400);
    page.panels.push_back(makePanel(scene, a, side == 0 ? "z-x" : "z-y", kSideTitles[side], 2, v,
                                    nullptr, Rect{kMargin, page.y, width, h}, kFullLook));
    page.y += h + kGap;
  }
  // This count includes the trackers' x-y views from the first row, so Render also checks for z as
  // the horizontal axis to find the side views of the whole event.
  page.overviews = page.panels.size();
  if (nTrackers > 0) addTrackerSides(page, scene, a, width);
  return page;
}

// The legend beside the x-y views when there is room, else at the bottom of the page.
LegendPlan planLegend(PageLayout& page, std::size_t nTrackers, std::size_t entries,
                      double footLines, double width, double xySize) {
  LegendPlan plan{};
  // The first row has room for three squares, so with fewer than two trackers at least one column
  // is free. One tracker leaves a box of width xySize - 8, and none leaves a second column and the
  // gap as well.
  if (nTrackers < 2) {
    const double x = kMargin + (xySize + kGap) * static_cast<double>(nTrackers + 1);
    plan.box = Rect{x + 8, 54, kPageWidth - kMargin - x - 8, xySize};
    // At least one row, however many foot lines there are, because the column count below divides
    // by it.
    plan.rows = static_cast<std::size_t>(
        std::max(1.0, std::floor((plan.box.h - 36 - 14 - kFootHeight * footLines) / kRowHeight)));
    // As few columns as hold the entries, so that long names keep their room.
    const std::size_t most = std::max<std::size_t>(1, static_cast<std::size_t>(plan.box.w / 360));
    // Rounds up: 25 entries at 10 rows give 34 / 10 = 3 columns. The limit of one column per 360
    // units of width wins, so the grid may hold fewer than all the entries.
    plan.columns = std::clamp<std::size_t>((entries + plan.rows - 1) / plan.rows, 1, most);
  } else {
    plan.columns = entries > 20 ? 3 : 2;
    // Also rounded up: 21 entries take 3 columns of 7 rows. With the limit of 10 rows the grid
    // holds at most 30 entries.
    plan.rows = std::clamp<std::size_t>((entries + plan.columns - 1) / plan.columns, 1, 10);
    const double h =
        36 + kRowHeight * static_cast<double>(plan.rows) + kFootHeight * footLines + 12;
    plan.box = Rect{kMargin, page.y, width, h};
    // The page grows only in this branch, so the page height must be read after this call.
    page.y += h;
  }
  return plan;
}

// The title, the source file's name and the caption of what fired.
void heading(Writer& w, const Scene& scene, const SceneSummary& summary, const std::string& title,
             double width) {
  const std::string source = baseName(scene.source);
  // Estimates the name's width at 0.62 of the font size per byte: 30 characters at size 11 take
  // about 205. The cap matches the 360 the name is fitted to below, and the title gets what is
  // left.
  const double sourceWidth = std::min(360.0, 0.62 * 11 * static_cast<double>(source.size()));
  text(
      w, kMargin, 28, fitted(title, width - sourceWidth - 24, 20),
      (std::string(" font-size=\"20\" font-weight=\"bold\" fill=\"") + kTextColour + "\"").c_str());
  text(w, kPageWidth - kMargin, 28, fitted(source, 360, 11),
       (std::string(" font-size=\"11\" text-anchor=\"end\" fill=\"") + kAxisColour + "\"").c_str());
  const bool empty = summary.fired.empty() && summary.counts.empty();
  text(w, kMargin, 46, fitted(summary.caption(), width, 12),
       (std::string(" font-size=\"12\" fill=\"") + (empty ? kNoteColour : kLabelColour) + "\"")
           .c_str());
  w << "\n";
}

// A thumbnail's caption: what fired, then the counts, wrapped to the width, four lines at most.
std::vector<std::string> thumbnailCaption(const SceneSummary& summary, double width) {
  std::vector<std::string> lines;
  if (summary.fired.empty() && summary.counts.empty()) {
    lines.push_back("no event objects");
  } else {
    std::string fired = summary.fired.empty() ? "no detector part fired" : "fired:";
    for (const std::string& part : summary.fired) fired += " " + part;
    lines.push_back(fired);
    std::string line;
    for (const auto& [name, count] : summary.counts) {
      const std::string item = name + " " + std::to_string(count);
      // The 2 stands for the comma and space before the item. An empty line is never broken, so an
      // item wider than the picture still gets a line of its own and the caller fits it.
      if (!line.empty() && (line.size() + item.size() + 2) * 0.62 * 13 > width - 2 * kMargin) {
        lines.push_back(line + ",");
        line.clear();
      }
      line += (line.empty() ? "" : ", ") + item;
    }
    if (!line.empty()) lines.push_back(line);
  }
  if (summary.hidden) lines.push_back(std::to_string(summary.hidden) + " hidden");
  // The hidden count is added last, so it is the first to go when the counts already fill four
  // lines. At least one line is left in every case, which RenderThumbnail's height relies on.
  if (lines.size() > 4) lines.resize(4);
  return lines;
}

}  // namespace

SvgPicture SvgRenderer::Render(const Scene& scene, const SvgOptions& options) {
  SvgPicture picture;
  std::size_t skipped = 0;
  picture.notes = notesOf(scene, skipped);
  const Analysis a = analyse(scene);
  const SceneSummary summary = Summarize(scene);

  const double width = kPageWidth - 2 * kMargin;
  // Three squares and the two gaps between them fill the width exactly.
  const double xySize = (width - 2 * kGap) / 3;
  PageLayout page = layoutPage(scene, a, width, xySize);
  const std::vector<Entry> entries = legendEntries(scene, a);
  std::vector<std::string> foot;
  if (std::any_of(scene.collections.begin(), scene.collections.end(),
                  [](const Collection& c) { return c.detector && !c.primitives.empty(); }))
    foot.push_back("detector outlines (faint)");
  if (summary.hidden) foot.push_back(hiddenLine(summary.hidden));
  // Foot lines and notes are counted before planning because the legend sets aside height for
  // both.
  const double footLines = static_cast<double>(foot.size() + picture.notes.size());
  const LegendPlan plan =
      planLegend(page, a.trackers.size(), entries.size(), footLines, width, xySize);
  const double pageHeight = std::ceil(page.y + kMargin);

  Writer w;
  w.out.reserve(128 * 1024);
  const std::string title = options.title.empty() ? TitleFor(scene.source) : options.title;
  header(w, kPageWidth, pageHeight, title);
  heading(w, scene, summary, title, width);

  // One entry per collection, in the scene's order, built once because every panel uses the same
  // ones.
  std::vector<Titles> titles;
  titles.reserve(scene.collections.size());
  for (const Collection& c : scene.collections) titles.push_back(titlesOf(c));
  for (std::size_t i = 0; i < page.panels.size(); ++i) {
    const Panel& panel = page.panels[i];
    axes(w, panel, kFullLook);
    drawObjects(w, scene, a, &titles, panel, static_cast<int>(i));
    if (i < page.overviews && panel.h == 2) partLabels(w, a, panel);
    if (i == 0) trackerTags(w, scene, a, panel);
  }
  drawLegend(w, scene, entries, plan, foot, picture.notes, skipped);
  w << "</svg>\n";
  picture.svg = std::move(w.out);
  return picture;
}

std::string SvgRenderer::RenderThumbnail(const Scene& scene, const SvgOptions& options) {
  const Analysis a = analyse(scene);
  const SceneSummary summary = Summarize(scene);
  constexpr double width = 400;
  // Without a tracker there is still one panel, the whole event's x-y view.
  const std::size_t n = std::max<std::size_t>(1, a.trackers.size());
  const double size = n == 2 ? (width - 2 * kMargin - kGap) / 2 : 260;
  std::vector<Panel> panels;
  for (std::size_t k = 0; k < n; ++k) {
    const Rect box{kMargin + (size + kGap) * static_cast<double>(k), 28, size, size};
    if (a.trackers.empty()) {
      panels.push_back(makePanel(scene, a, "x-y", "x-y", 0, 1, nullptr, box, kThumbLook));
    } else {
      const Part& part = a.parts[a.trackers[k]];
      panels.push_back(makePanel(scene, a, part.label + " x-y", part.label + " x-y", 0, 1, &part,
                                 box, kThumbLook));
    }
  }
  const std::vector<std::string> lines = thumbnailCaption(summary, width);
  const double captionTop = 28 + size + 20;
  // The first line sits at captionTop and each further one 18 lower: one panel of 260 puts the top
  // at 308, and three lines make the height 354. The subtraction is unsigned, so it needs the at
  // least one line that thumbnailCaption returns.
  const double height = std::ceil(captionTop + 18 * static_cast<double>(lines.size() - 1) + 10);

  Writer w;
  const std::string title = options.title.empty() ? TitleFor(scene.source) : options.title;
  header(w, width, height, title);
  text(
      w, kMargin, 19, fitted(title, width - 2 * kMargin, 14),
      (std::string(" font-size=\"14\" font-weight=\"bold\" fill=\"") + kTextColour + "\"").c_str());
  w << "\n";
  for (std::size_t i = 0; i < panels.size(); ++i) {
    axes(w, panels[i], kThumbLook);
    // The null titles mark the difference from Render, which passes a list of them here.
    drawObjects(w, scene, a, nullptr, panels[i], static_cast<int>(i));
  }
  const bool empty = summary.fired.empty() && summary.counts.empty();
  // The group sets font size and colour once for the lines inside it, which are written without
  // attributes.
  w << "<g class=\"caption\" font-size=\"13\" fill=\"" << (empty ? kNoteColour : kTextColour)
    << "\">";
  for (std::size_t i = 0; i < lines.size(); ++i)
    text(w, kMargin, captionTop + 18 * static_cast<double>(i),
         fitted(lines[i], width - 2 * kMargin, 13));
  w << "</g>\n</svg>\n";
  // The explicit move is needed because a member of a local is not moved by a plain return.
  return std::move(w.out);
}

}  // namespace Display
