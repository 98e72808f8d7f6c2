/*
 * Draws the island once into an in-memory cairo image and saves it as a PNG. snapshotIsland fills
 * a model from the store, hands its items to a fresh scene and passes that to writeSnapshot, which
 * crops, scales, draws and writes. Both return an empty optional on success and the failure text
 * otherwise.
 */
#include "Island/IslandSnapshot.h"

#include "ActivityKit/ActivityStore.h"
#include "Island/IslandModel.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace platform::island {

namespace {

// Transparent room around the island in a snapshot, in points.
constexpr double snapshotMargin = 8;
// Larger than any screen's: a scale beyond it is a typing mistake.
constexpr double largestScale = 8;

} // namespace

std::optional<std::string> writeSnapshot(const IslandScene& scene, const SnapshotOptions& options)
{
    if (scene.empty())
        return "no activity is listed: there is no island to draw";
    // NaN compares false both ways, so the two range tests alone would let it through.
    if (!std::isfinite(options.scale) || options.scale <= 0 || options.scale > largestScale)
        return "the scale must be a number above 0 and at most 8";
    SceneView view;
    view.expansion = options.expanded ? 1 : 0;
    view.scale = options.scale;
    Rect bounds = scene.islandBounds(view.expansion);
    double x0 = std::floor(bounds.x - snapshotMargin);
    // Whole points keep the crop's origin on the canvas grid, and the top never goes above the
    // canvas: bounds.y of 3 gives -5, taken as 0.
    double y0 = std::max(0.0, std::floor(bounds.y - snapshotMargin));
    double w = std::ceil(bounds.x + bounds.width + snapshotMargin) - x0;
    double h = std::ceil(bounds.y + bounds.height + snapshotMargin) - y0;
    int pw = int(std::lround(w * options.scale));
    int ph = int(std::lround(h * options.scale));

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return "cannot make a picture of " + std::to_string(pw) + "x" + std::to_string(ph) + " pixels";
    }
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, options.scale, options.scale);
    // Follows the scale, so the shift is in points: with x0 at 92 and scale 2, canvas x 100 lands
    // on pixel 16.
    cairo_translate(cr, -x0, -y0);
    scene.draw(cr, view);
    cairo_destroy(cr);
    cairo_status_t status = cairo_surface_write_to_png(surface, options.output.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        return "cannot write " + options.output.string() + ": " + cairo_status_to_string(status);
    return std::nullopt;
}

std::optional<std::string> snapshotIsland(
    ActivityStore& store, const std::string& extension, const SnapshotOptions& options)
{
    if (auto problem = store.problem())
        return *problem;
    std::ostringstream log;
    // The model holds a pointer to log, which is declared first and so is destroyed after it.
    IslandModel model(storeServices(store, extension), &log);
    model.refresh();
    IslandScene scene;
    scene.setItems(model.items());
    if (scene.empty()) {
        // Say why the extension drew nothing, where that is the reason.
        std::string told = log.str();
        if (!told.empty()) {
            told.erase(told.find_last_not_of('\n') + 1);
            constexpr std::string_view prefix = "activityctl island: ";
            if (told.starts_with(prefix))
                told.erase(0, prefix.size());
            return told;
        }
    }
    // A scene left empty with nothing logged gets its message from writeSnapshot's own check.
    return writeSnapshot(scene, options);
}

} // namespace platform::island
