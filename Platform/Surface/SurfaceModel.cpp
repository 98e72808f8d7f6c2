/*
 * Keeps the list of activities on screen in step with the store and turns it into the JSON the
 * page reads. refresh() compares the store's records with the list it holds, reuses the drawings
 * that still apply and has present() ask the extension for the rest, then swaps the new list in
 * and raises the generation if anything differs. find() and activitiesJson() read that list as the
 * last refresh left it, so a caller that wants current data refreshes first.
 */
#include "Surface/SurfaceModel.h"

#include "ActivityKit/ActivityStore.h"
#include "Surface/IconData.h"
#include "Workspace/Workspace.h"

#include <boost/json.hpp>

#include <algorithm>

namespace platform::surface {

namespace json = boost::json;

namespace {

// What the user calls the activity's application: the name the extension's
// answer gives, else (an answer without one, or no answer) the activity's
// type. The page reads no key of the model's own.
std::string applicationName(const SurfaceModel::Shown& shown)
{
    return shown.presentations.appName.empty() ? shown.record.type : shown.presentations.appName;
}

// The desktop's generic application icon, for an activity whose
// presentations show none of their own.
const std::string& genericApplicationIcon()
{
    // Looked up once, on first use, and kept for the life of the process; if no icon can be read,
    // the empty string is kept as well.
    static const std::string uri = iconDataUri(Workspace::shared().iconForFile("").path).value_or("");
    return uri;
}

} // namespace

SurfaceModel::SurfaceModel(ActivityStore& store, Presenter presenter)
    : store_(store)
    , presenter_(std::move(presenter))
{
}

// The members are assigned only after the store has been read and each new activity drawn, so an
// exception on the way leaves the old list, revision and generation in place together.
bool SurfaceModel::refresh(bool relist, Clock::time_point now)
{
    // Read before the list: a write that lands between the two is then recorded under the older
    // revision, and the next look lists again instead of missing it.
    std::int64_t current = store_.revision();
    // revision_ is empty until the first successful pass, so the first call always lists.
    if (!relist && revision_ && *revision_ == current && now - listedAt_ < relistEvery)
        return false;
    std::vector<ActivityRecord> records = store_.onScreen();
    std::vector<Shown> next;
    // The size test catches removals that the loop cannot see: going from [A, B] to [A], A still
    // matches at its old index.
    bool moved = records.size() != shown_.size();
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto& record = records[i];
        // The activity's state is left out of the match on purpose: it is not passed to the
        // presenter, so a change of state alone needs no new drawing.
        auto same = std::find_if(shown_.begin(), shown_.end(), [&](const Shown& s) {
            return s.record.id == record.id && s.record.attributes == record.attributes &&
                s.record.contentState == record.contentState;
        });
        if (same != shown_.end()) {
            // A reused drawing can still be a visible change, by its state or its place: [A, B]
            // becoming [B, A] finds B at index 1 while i is 0. This has to read the record before
            // the next line moves it away.
            moved = moved || same->record.state != record.state || same != shown_.begin() + std::ptrdiff_t(i);
            // The presentations are copied, not moved, because shown_ is still searched for later
            // records and must stay whole if one of them throws.
            next.push_back({std::move(record), same->presentations});
            continue;
        }
        moved = true;
        next.push_back({record, present(record)});
    }
    shown_ = std::move(next);
    revision_ = current;
    listedAt_ = now;
    if (moved)
        ++generation_;
    return moved;
}

// The pointer leads into shown_ and dangles once a later refresh() replaces the list.
const SurfaceModel::Shown* SurfaceModel::find(std::string_view id) const
{
    auto it = std::find_if(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.record.id == id; });
    return it == shown_.end() ? nullptr : &*it;
}

// Failures become text in the result's error field instead of exceptions, so one activity that
// cannot be drawn does not stop the others from being listed.
RenderedPresentations SurfaceModel::present(const ActivityRecord& record)
{
    RenderedPresentations presentations;
    extension::ExtensionAnswer answer = presenter_(record.attributes, record.contentState);
    if (!answer.line) {
        presentations.error = answer.error;
        return presentations;
    }
    boost::system::error_code ec;
    json::value envelope = json::parse(*answer.line, ec);
    if (ec)
        presentations.error = "the widget extension's answer is not JSON";
    else
        presentations = renderPresentations(envelope);
    return presentations;
}

json::object SurfaceModel::activitiesJson() const
{
    json::array list;
    for (const auto& s : shown_) {
        json::object a;
        a["id"] = s.record.id;
        a["type"] = s.record.type;
        a["activityState"] = std::string(toString(s.record.state));
        a["name"] = applicationName(s);
        a["icon"] = s.presentations.appIcon.empty() ? genericApplicationIcon() : s.presentations.appIcon;
        // An entry carries either the error or the four drawings, never both.
        if (!s.presentations.error.empty()) {
            a["error"] = s.presentations.error;
        } else {
            a["lockScreen"] = s.presentations.lockScreen;
            a["expanded"] = s.presentations.expanded;
            a["compact"] = s.presentations.compact;
            a["minimal"] = s.presentations.minimal;
        }
        list.push_back(std::move(a));
    }
    return {{"generation", generation_}, {"activities", std::move(list)}};
}

} // namespace platform::surface
