/*
 * Turns a list of activities into one picture: it ranks them, lays out the first as capsule and
 * expanded form and the second as a circle, and then answers drawing, hit-testing and naming from
 * that result. Both ways of changing the list, setItems and bringForward, sort it first and then
 * run State::layOut, which refills the laid-out trees, tints and sizes held in State. The const
 * methods only read that state, so they agree with each other as long as each change ends in
 * layOut. Rectangles are computed on demand from the stored sizes, and drawing and hit-testing
 * take them from the same helpers.
 */
#include "Island/IslandScene.h"

#include "Island/IslandRenderer.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace platform::island {

namespace json = boost::json;

namespace {

// The compact capsule. Its width is the content's, in steps, between these.
constexpr double compactHeight = 36;
constexpr double compactPadding = 12; // at either end, inside the rim
constexpr double compactGap = 24; // between the leading and the trailing side, at the least
constexpr double compactMinWidth = 120;
constexpr double compactMaxWidth = 300;
constexpr double compactStep = 12;
constexpr double compactTrailingMax = 140;

// The minimal circle, beside the capsule.
constexpr double minimalDiameter = 36;
constexpr double minimalGap = 8;

// The expanded island: a fixed width, its height from its content.
constexpr double expandedWidth = 400;
constexpr double expandedCorner = 32;
constexpr double expandedSide = 20;
constexpr double expandedTop = 16;
constexpr double expandedBottom = 18;
constexpr double expandedRowGap = 10; // between the top row's parts, and above the bottom
constexpr double trailingMax = 120;
constexpr double dismissDiameter = 24;

// Room around the island on the canvas (below and beside it) for the focus
// ring.
constexpr double canvasMargin = 8;

constexpr double rimWidth = 1.25;
constexpr Colour black {0, 0, 0, 1};
constexpr Colour focusBlue {0x0a / 255.0, 0x84 / 255.0, 1, 1};

// The small subtraction absorbs rounding error, so a value a hair above a multiple does not gain a
// whole step: 132.0000000001 with step 12 gives 132, while 133 gives 144.
double roundUp(double value, double step)
{
    return std::ceil(value / step - 1e-9) * step;
}

// Does not clamp `t`; islandBounds and draw limit it to 0..1 before it gets here.
double lerp(double a, double b, double t)
{
    return a + (b - a) * t;
}

void roundedRect(cairo_t* cr, Rect r, double radius)
{
    // Capped at half the shorter side, as larger arcs would overlap; a 36 point high capsule gets
    // at most 18, a full half circle at each end.
    radius = std::min({radius, r.width / 2, r.height / 2});
    // Starts a fresh subpath, otherwise cairo would join the current point to the first arc with a
    // line. Between the four arcs that joining is wanted: it draws the straight sides.
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.x + r.width - radius, r.y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, r.x + r.width - radius, r.y + r.height - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, r.x + radius, r.y + r.height - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, r.x + radius, r.y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// A negative `by` grows the rectangle, which is how the focus ring gets outside the outline.
Rect inset(Rect r, double by)
{
    return {r.x + by, r.y + by, r.width - 2 * by, r.height - 2 * by};
}

} // namespace

// The items and everything derived from them. The trees, tints and sizes below belong to items[0]
// and items[1] as they stood at the last layOut, so a change of `items` must be followed by
// another.
struct IslandScene::State {
    // Not null once the scene is constructed; the constructor puts our own glyphs in place of a
    // null argument.
    std::shared_ptr<const SceneResources> resources;
    std::vector<IslandItem> items; // most relevant first
    std::optional<std::string> forward; // brought forward by the user
    std::string mostRelevant; // who was first when `forward` was set
    std::map<std::string, double> widths; // the capsule's width chosen for each activity

    // The primary item's presentations, laid out.
    LaidOutTree compactLeading, compactTrailing;
    LaidOutTree leading, trailing, center, bottom;
    double capsuleWidth = compactMinWidth;
    Size expanded;
    // The secondary item's.
    LaidOutTree minimal;
    // None when the activity names no tint or colourOf does not know it; no rim is drawn then.
    std::optional<Colour> primaryKeyline, secondaryKeyline;

    const IslandItem* primary() const { return items.empty() ? nullptr : &items[0]; }
    const IslandItem* secondary() const { return items.size() < 2 ? nullptr : &items[1]; }

    // Sorts by score, then by creation order, and moves the `forward` activity to the front
    // without disturbing the rest: A, B, C with C forward becomes C, A, B. With `forward` reset it
    // gives the plain ranking, which setItems and bringForward rely on to learn who is most
    // relevant.
    void order(std::vector<IslandItem>& list) const
    {
        std::stable_sort(list.begin(), list.end(), [](const IslandItem& a, const IslandItem& b) {
            if (a.relevanceScore != b.relevanceScore)
                return a.relevanceScore > b.relevanceScore;
            return a.order > b.order;
        });
        if (forward) {
            auto found = std::find_if(
                list.begin(), list.end(), [&](const IslandItem& i) { return i.activityId == *forward; });
            if (found != list.end())
                std::rotate(list.begin(), found, found + 1);
        }
    }

    void layOut()
    {
        // Cleared before the early return and before the check for a second item, so that nothing
        // of an activity that has gone remains to be drawn.
        for (LaidOutTree* t :
            {&compactLeading, &compactTrailing, &leading, &trailing, &center, &bottom, &minimal})
            *t = LaidOutTree();
        primaryKeyline = secondaryKeyline = std::nullopt;
        const IslandItem* first = primary();
        if (!first)
            return;
        const json::object& island = first->dynamicIsland;
        // Returns a reference, so a missing key needs a value that outlives the call: one shared
        // static null.
        auto tree = [&](const json::object& o, std::string_view key) -> const json::value& {
            static const json::value none;
            auto* v = o.if_contains(key);
            return v ? *v : none;
        };
        // The compact and minimal sides are one line each: the capsule is
        // no taller than its type.
        RenderEnvironment oneLine;
        oneLine.lineLimit = 1;
        double inner = compactHeight - 8;
        compactLeading =
            layOutTree(tree(island, "compactLeading"), {compactMaxWidth / 2, inner}, resources, oneLine);
        compactTrailing =
            layOutTree(tree(island, "compactTrailing"), {compactTrailingMax, inner}, resources, oneLine);
        if (auto* tint = island.if_contains("keylineTint"))
            primaryKeyline = colourOf(*tint);

        // Leading 20 and trailing 60 wide need 12 * 2 + 20 + 24 + 60 = 128, which rounds up to
        // 132; the result is then held between 120 and 300.
        double need =
            compactPadding * 2 + compactLeading.size().width + compactGap + compactTrailing.size().width;
        double wanted = std::clamp(roundUp(need, compactStep), compactMinWidth, compactMaxWidth);
        // Grows at once; shrinks only for two steps or more, so that a width
        // at the edge of a step does not make the rim move back and forth.
        auto [kept, fresh] = widths.try_emplace(first->activityId, wanted);
        // An activity seen for the first time has just stored `wanted`. With 156 kept, a wish for
        // 168 is taken at once, 144 leaves 156 in place, and 132 is two steps less and is taken.
        if (!fresh && (wanted > kept->second || wanted <= kept->second - 2 * compactStep))
            kept->second = wanted;
        capsuleWidth = kept->second;

        static const json::object noRegions;
        const json::value& expandedTree = tree(island, "expanded");
        // An "expanded" value that is missing or not an object counts as one without regions, so
        // the dismiss control alone gives the row its height.
        const json::object& r = expandedTree.is_object() ? expandedTree.as_object() : noRegions;
        double content = expandedWidth - 2 * expandedSide;
        // The corners of the top row hold one line each, as the compact sides do.
        leading = layOutTree(tree(r, "leading"), {content / 3, unbounded}, resources, oneLine);
        trailing = layOutTree(tree(r, "trailing"), {trailingMax, unbounded}, resources, oneLine);
        // The centre gets what the others leave, so it must be laid out after leading and
        // trailing. The three gaps lie between leading, centre, trailing and dismiss control: with
        // 40 and 60 wide sides, 360 - 40 - 60 - 24 - 30 = 206. The lower limit keeps the proposal
        // from going negative when the sides come back wide.
        double centerWidth = std::max(0.0,
            content - leading.size().width - trailing.size().width - dismissDiameter - 3 * expandedRowGap);
        // The centre and the bottom take the default environment, which has no line limit, so
        // their texts may wrap and make the island taller.
        center = layOutTree(tree(r, "center"), {centerWidth, unbounded}, resources);
        bottom = layOutTree(tree(r, "bottom"), {content, unbounded}, resources);
        // parts() computes the same row height again to place things; the two must stay alike or
        // the bottom region no longer fits the height chosen here.
        double rowHeight =
            std::max({leading.size().height, trailing.size().height, center.size().height, dismissDiameter});
        double height = expandedTop + rowHeight + expandedBottom;
        // The gap is added only together with a bottom region. A 24 high row alone gives 16 + 24 +
        // 18 = 58; with a 40 high bottom it is 58 + 10 + 40 = 108.
        if (bottom.size().height > 0)
            height += expandedRowGap + bottom.size().height;
        expanded = {expandedWidth, height};

        if (const IslandItem* second = secondary()) {
            // Leaves 4 points on each side of the 36 point circle, so 28 by 28 for the content.
            double room = minimalDiameter - 8;
            minimal = layOutTree(tree(second->dynamicIsland, "minimal"), {room, room}, resources, oneLine);
            if (auto* tint = second->dynamicIsland.if_contains("keylineTint"))
                secondaryKeyline = colourOf(*tint);
        }
    }

    double canvasWidth() const { return expandedWidth + 2 * canvasMargin; }

    Rect capsule() const
    {
        return {(canvasWidth() - capsuleWidth) / 2, topMargin, capsuleWidth, compactHeight};
    }

    // Follows the capsule's right edge and so moves with its width. Beside the widest capsule,
    // which ends at 358, it spans 366 to 402 and still fits the 416 wide canvas.
    Rect minimalCircle() const
    {
        Rect c = capsule();
        return {c.x + c.width + minimalGap, topMargin, minimalDiameter, minimalDiameter};
    }

    Rect expandedRect() const
    {
        return {(canvasWidth() - expanded.width) / 2, topMargin, expanded.width, expanded.height};
    }

    // The island's outline at `t` (0 compact, 1 expanded) and its corner.
    std::pair<Rect, double> outline(double t) const
    {
        // Both forms share their top edge and centre line, so the island grows downwards and
        // evenly to both sides. From a 120 wide capsule, halfway is 260 wide at x 78, with a
        // corner of 25.
        Rect a = capsule();
        Rect b = expandedRect();
        Rect r {lerp(a.x, b.x, t), lerp(a.y, b.y, t), lerp(a.width, b.width, t), lerp(a.height, b.height, t)};
        return {r, lerp(compactHeight / 2, expandedCorner, t)};
    }

    // Where the expanded island's parts go.
    struct Parts {
        Point leading, trailing, center, bottom;
        Rect dismiss;
    };
    // Works inwards from both ends: the dismiss control sits at the right edge, trailing is placed
    // against it, leading at the left edge, and the centre in the space between. Each is centred
    // vertically in the row. With sides of 40 and 60 the centre's space runs from 78 to 284, the
    // same 206 that layOut proposed.
    Parts parts() const
    {
        Rect e = expandedRect();
        double rowHeight =
            std::max({leading.size().height, trailing.size().height, center.size().height, dismissDiameter});
        double top = e.y + expandedTop;
        double left = e.x + expandedSide;
        double right = e.x + e.width - expandedSide;
        Parts p;
        p.dismiss = {right - dismissDiameter, top + (rowHeight - dismissDiameter) / 2, dismissDiameter,
            dismissDiameter};
        p.leading = {left, top + (rowHeight - leading.size().height) / 2};
        p.trailing = {p.dismiss.x - expandedRowGap - trailing.size().width,
            top + (rowHeight - trailing.size().height) / 2};
        double centerLeft = left + leading.size().width + expandedRowGap;
        double centerRight = p.trailing.x - expandedRowGap;
        // A centre wider than its space starts at the left end of it instead of sliding under the
        // leading part.
        p.center = {centerLeft + std::max(0.0, (centerRight - centerLeft - center.size().width) / 2),
            top + (rowHeight - center.size().height) / 2};
        p.bottom = {left, top + rowHeight + expandedRowGap};
        return p;
    }
};

IslandScene::IslandScene()
    : IslandScene(SceneResources::desktop())
{
}

IslandScene::IslandScene(std::shared_ptr<const SceneResources> resources)
    : state_(std::make_unique<State>())
{
    // The one place where a null pointer is replaced, so layOut can pass the resources on
    // unchecked.
    state_->resources = resources ? std::move(resources) : SceneResources::ownGlyphs();
}

// Defined here, where State is complete, because the unique_ptr to it cannot be destroyed with
// only the declaration in the header.
IslandScene::~IslandScene() = default;
// Leaves the source without a state; it may then only be destroyed or assigned to, as the other
// methods dereference it.
IslandScene::IslandScene(IslandScene&&) noexcept = default;
IslandScene& IslandScene::operator=(IslandScene&&) noexcept = default;

void IslandScene::setItems(std::vector<IslandItem> items)
{
    State& s = *state_;
    // The user's choice holds until someone else becomes the most relevant.
    if (s.forward) {
        auto saved = s.forward;
        // Must be cleared before order() runs, or the chosen activity would come out first and
        // hide who is really the most relevant.
        s.forward.reset();
        std::vector<IslandItem> byRelevance = items;
        s.order(byRelevance);
        bool present = std::any_of(
            items.begin(), items.end(), [&](const IslandItem& i) { return i.activityId == *saved; });
        // Say the user brought B before A. B stays in front as long as A still leads the ranking;
        // when C overtakes A, or B is no longer listed, the choice is dropped and the plain
        // ranking shows.
        if (present && !byRelevance.empty() && byRelevance.front().activityId == s.mostRelevant)
            s.forward = saved;
    }
    s.order(items);
    s.items = std::move(items);
    // Widths are remembered for the activities still listed only.
    for (auto it = s.widths.begin(); it != s.widths.end();) {
        bool listed = std::any_of(
            s.items.begin(), s.items.end(), [&](const IslandItem& i) { return i.activityId == it->first; });
        it = listed ? std::next(it) : s.widths.erase(it);
    }
    s.layOut();
}

bool IslandScene::bringForward(std::string_view activityId)
{
    State& s = *state_;
    auto found = std::find_if(
        s.items.begin(), s.items.end(), [&](const IslandItem& i) { return i.activityId == activityId; });
    // Checked before anything is changed, so an unknown id leaves the earlier choice and the
    // layout as they were.
    if (found == s.items.end())
        return false;
    std::vector<IslandItem> byRelevance = s.items;
    s.forward.reset();
    s.order(byRelevance);
    // Recorded from the plain ranking, with `forward` reset, for setItems to compare against
    // later. The list holds at least the item found above, so front() exists.
    s.mostRelevant = byRelevance.front().activityId;
    // Copied before the items are rearranged, since the view may point at the id inside one of
    // them.
    s.forward = std::string(activityId);
    std::vector<IslandItem> items = std::move(s.items);
    s.order(items);
    s.items = std::move(items);
    s.layOut();
    return true;
}

bool IslandScene::empty() const
{
    return state_->items.empty();
}

std::size_t IslandScene::count() const
{
    return state_->items.size();
}

const IslandItem* IslandScene::primary() const
{
    return state_->primary();
}

const IslandItem* IslandScene::secondary() const
{
    return state_->secondary();
}

Size IslandScene::canvasSize() const
{
    if (empty())
        return {};
    return {
        state_->canvasWidth(), topMargin + std::max(state_->expanded.height, compactHeight) + canvasMargin};
}

Rect IslandScene::islandBounds(double expansion) const
{
    const State& s = *state_;
    if (empty())
        return {};
    double t = std::clamp(expansion, 0.0, 1.0);
    Rect r = s.outline(t).first;
    // The circle counts for as long as draw shows it. The larger right edge is taken because the
    // growing outline may already have passed the circle; at rest, a 120 wide capsule gives 148 to
    // 312, a width of 164.
    if (s.secondary() && t < 0.5) {
        Rect m = s.minimalCircle();
        double right = std::max(r.x + r.width, m.x + m.width);
        r.width = right - r.x;
        r.height = std::max(r.height, m.height);
    }
    return r;
}

void IslandScene::draw(cairo_t* cr, const SceneView& view) const
{
    const State& s = *state_;
    if (empty())
        return;
    double t = std::clamp(view.expansion, 0.0, 1.0);
    auto [outline, corner] = s.outline(t);
    // Paired with the restore at the end, so that the clip, colours and line settings made here do
    // not leak into the caller's context.
    cairo_save(cr);

    // The minimal circle goes first, and fades as the island grows over it.
    if (s.secondary() && t < 0.5) {
        // Falls from 1 to 0 over the first half of the growth: 0.5 at a quarter of the way, and
        // nothing left when the expanded contents begin to appear.
        double alpha = 1 - 2 * t;
        Rect m = s.minimalCircle();
        // A leftover current point would be joined to the arc by a line.
        cairo_new_path(cr);
        cairo_arc(cr, m.x + m.width / 2, m.y + m.height / 2, m.width / 2, 0, 2 * M_PI);
        cairo_set_source_rgba(cr, 0, 0, 0, alpha);
        cairo_fill(cr);
        if (s.secondaryKeyline) {
            Colour k = *s.secondaryKeyline;
            // A stroke lies half on either side of its path, so the radius is reduced by half the
            // rim: 17.375 puts the line between 16.75 and 18, flush with the circle's edge.
            cairo_arc(cr, m.x + m.width / 2, m.y + m.height / 2, m.width / 2 - rimWidth / 2, 0, 2 * M_PI);
            cairo_set_source_rgba(cr, k.r, k.g, k.b, k.a * alpha);
            cairo_set_line_width(cr, rimWidth);
            cairo_stroke(cr);
        }
        Size ms = s.minimal.size();
        s.minimal.draw(
            cr, {m.x + (m.width - ms.width) / 2, m.y + (m.height - ms.height) / 2}, alpha, view.scale);
    }

    // The island: black, with the keyline tint as its rim.
    roundedRect(cr, outline, corner);
    cairo_set_source_rgba(cr, black.r, black.g, black.b, black.a);
    cairo_fill(cr);
    if (s.primaryKeyline) {
        Colour k = *s.primaryKeyline;
        // The corner shrinks by the same amount as the rectangle, which keeps the rim parallel to
        // the edge in the curves too.
        roundedRect(cr, inset(outline, rimWidth / 2), corner - rimWidth / 2);
        cairo_set_source_rgba(cr, k.r, k.g, k.b, k.a);
        cairo_set_line_width(cr, rimWidth);
        cairo_stroke(cr);
    }
    if (view.focused) {
        // The 2 point line is centred 3 points outside the island and reaches 4 out, which fits in
        // the 6 above and the 8 below and beside it. It has to be drawn before the clip, which
        // would cut it away.
        roundedRect(cr, inset(outline, -3), corner + 3);
        cairo_set_source_rgba(cr, focusBlue.r, focusBlue.g, focusBlue.b, 1);
        cairo_set_line_width(cr, 2);
        cairo_stroke(cr);
    }

    // What is inside, clipped to the outline while it grows.
    roundedRect(cr, outline, corner);
    // Lasts until the restore. The contents are drawn at their resting places, not moved along
    // with the outline, so the clip hides what the outline has not reached yet.
    cairo_clip(cr);
    if (t < 0.5) {
        double alpha = 1 - 2 * t;
        Rect c = s.capsule();
        Size l = s.compactLeading.size();
        Size r = s.compactTrailing.size();
        s.compactLeading.draw(cr, {c.x + compactPadding, c.y + (c.height - l.height) / 2}, alpha, view.scale);
        s.compactTrailing.draw(cr,
            {c.x + c.width - compactPadding - r.width, c.y + (c.height - r.height) / 2}, alpha, view.scale);
    } else {
        // Rises from 0 to 1 over the second half, so compact and expanded contents are never
        // visible together.
        double alpha = 2 * t - 1;
        State::Parts p = s.parts();
        s.leading.draw(cr, p.leading, alpha, view.scale);
        s.trailing.draw(cr, p.trailing, alpha, view.scale);
        s.center.draw(cr, p.center, alpha, view.scale);
        s.bottom.draw(cr, p.bottom, alpha, view.scale);
        // The dismiss control: a cross in a faint circle.
        Rect d = p.dismiss;
        cairo_new_path(cr);
        cairo_arc(cr, d.x + d.width / 2, d.y + d.height / 2, d.width / 2, 0, 2 * M_PI);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.15 * alpha);
        cairo_fill(cr);
        double arm = d.width * 0.18;
        double cx = d.x + d.width / 2, cy = d.y + d.height / 2;
        // Both bars go into one stroke, so the half-transparent white is laid down once and their
        // crossing is no brighter than the arms.
        cairo_move_to(cr, cx - arm, cy - arm);
        cairo_line_to(cr, cx + arm, cy + arm);
        cairo_move_to(cr, cx + arm, cy - arm);
        cairo_line_to(cr, cx - arm, cy + arm);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.8 * alpha);
        cairo_set_line_width(cr, 1.8);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

// Gives the rectangles of the resting forms, switching between them at the same half as draw. The
// order of the list matters, as hitAt takes the first match.
std::vector<HitTarget> IslandScene::hitTargets(const SceneView& view) const
{
    const State& s = *state_;
    std::vector<HitTarget> targets;
    const IslandItem* first = s.primary();
    if (!first)
        return targets;
    if (view.expansion < 0.5) {
        targets.push_back(
            {HitKind::capsule, first->activityId, std::nullopt, capsuleAccessibleName(), s.capsule()});
        if (const IslandItem* second = s.secondary())
            targets.push_back({HitKind::minimal, second->activityId, std::nullopt, minimalAccessibleName(),
                s.minimalCircle()});
        return targets;
    }
    State::Parts p = s.parts();
    targets.push_back({HitKind::dismiss, first->activityId, std::nullopt, "Dismiss", p.dismiss});
    // Link rectangles are relative to their tree, so each is shifted by the place parts() gave
    // that tree, the same place draw uses.
    auto links = [&](const LaidOutTree& tree, Point at) {
        for (const auto& link : tree.links())
            targets.push_back({HitKind::link, first->activityId, link.url, link.label,
                {at.x + link.rect.x, at.y + link.rect.y, link.rect.width, link.rect.height}});
    };
    links(s.leading, p.leading);
    links(s.trailing, p.trailing);
    links(s.center, p.center);
    links(s.bottom, p.bottom);
    std::optional<std::string> widgetURL;
    if (auto* url = first->dynamicIsland.if_contains("widgetURL");
        url && url->is_string() && !url->get_string().empty())
        widgetURL = std::string(url->get_string());
    // Added last because it covers the whole island, and would otherwise take the clicks meant for
    // the links and the dismiss control. It is there without a URL too.
    targets.push_back(
        {HitKind::widget, first->activityId, widgetURL, expandedAccessibleName(), s.expandedRect()});
    return targets;
}

std::optional<HitTarget> IslandScene::hitAt(Point p, const SceneView& view) const
{
    for (auto& target : hitTargets(view)) {
        if (!target.rect.contains(p))
            continue;
        // The island's rounded corners are outside it.
        double radius = target.kind == HitKind::capsule || target.kind == HitKind::minimal
            ? target.rect.height / 2
            : target.kind == HitKind::widget ? expandedCorner
                                             : 0;
        Rect r = target.rect;
        // Finds the nearest point of the rectangle shrunk by the radius; `p` is inside if it lies
        // within the radius of that point. For a capsule at 148, 6 the point 149, 7 is about 24
        // from 166, 24 and misses, while 149, 24 is 17 away and hits. With radius 0 the distance
        // is 0, so links and the dismiss control keep square corners.
        double cx = std::clamp(p.x, r.x + radius, r.x + r.width - radius);
        double cy = std::clamp(p.y, r.y + radius, r.y + r.height - radius);
        if (std::hypot(p.x - cx, p.y - cy) <= radius)
            return target;
    }
    return std::nullopt;
}

std::string IslandScene::capsuleAccessibleName() const
{
    const IslandItem* first = primary();
    if (!first)
        return {};
    std::string name = first->accessibleName;
    // Two activities are visible, so four give ", 2 more". The test also keeps the unsigned
    // subtraction from wrapping around.
    if (count() > 2)
        name += ", " + std::to_string(count() - 2) + " more";
    return name;
}

std::string IslandScene::minimalAccessibleName() const
{
    const IslandItem* second = secondary();
    return second ? second->accessibleName : std::string();
}

std::string IslandScene::expandedAccessibleName() const
{
    const IslandItem* first = primary();
    return first ? first->accessibleName : std::string();
}

} // namespace platform::island
