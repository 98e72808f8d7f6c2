/*
 * tidewatch.h: put an application's progress on the desktop as a Live
 * Activity, without writing the state file's contract by hand.
 *
 * An application opens an activity for a state file of its own, gives it a
 * content state (as JSON text, or field by field with the setters) and
 * shows it; the first show starts the installed tidewatch helper with
 * `--state FILE --parent PID` (PID this process), every show replaces the
 * file in one step (a temporary file in the same folder, renamed over it).
 * Hiding takes the activity off the screen and keeps the helper; ending
 * removes the file, which ends the activity, and reaps the helper.
 *
 *     tidewatch_activity *activity;
 *     tidewatch_error error;
 *     if (tidewatch_open("/run/user/1000/quenlark/state.json", NULL, &activity, &error) != 0)
 *         return fail(error.message);
 *     tidewatch_set(activity, TIDEWATCH_MODE, "build");
 *     tidewatch_set(activity, TIDEWATCH_SYMBOL, "hammer");
 *     tidewatch_set(activity, TIDEWATCH_TRAIL, "3/7");
 *     tidewatch_set(activity, TIDEWATCH_TITLE, "Building Quenlark");
 *     tidewatch_set(activity, TIDEWATCH_TINT, "orange");
 *     tidewatch_add_line(activity, "doc", "main.c", "C", NULL);
 *     tidewatch_show(activity, &error);
 *     ...
 *     tidewatch_close(activity, &error);  (ends it and frees the handle)
 *
 * Errors are returned, never printed: every function that can fail returns
 * 0 or a TIDEWATCH_E* code and, when `error` is not NULL, fills it in with
 * the code and one line saying what went wrong ("state.trail: missing").
 * A handle is not shared between threads without a lock of the caller's.
 *
 * The helper is found, in this order: the `helper` given to
 * tidewatch_open; the TIDEWATCH environment variable; the tidewatch
 * installed beside this library (bin/ of its prefix).
 */
#ifndef TIDEWATCH_H
#define TIDEWATCH_H

#ifdef __cplusplus
extern "C" {
#endif

#define TIDEWATCH_API __attribute__((visibility("default")))

enum {
    TIDEWATCH_OK = 0,
    TIDEWATCH_EINVAL = 1, /* a NULL handle or text where one is needed */
    TIDEWATCH_ESTATE = 2, /* the content state does not read, or is more than the service takes
                             (4096 bytes as JSON): message says where and why */
    TIDEWATCH_EIO = 3, /* the state file could not be written, renamed or removed */
    TIDEWATCH_EHELPER = 4, /* the helper could not be found or started */
};

typedef struct tidewatch_error {
    int code;
    char message[512];
} tidewatch_error;

typedef struct tidewatch_activity tidewatch_activity;

/* The text fields of a content state, for tidewatch_set. */
typedef enum tidewatch_field {
    TIDEWATCH_MODE,
    TIDEWATCH_SYMBOL,
    TIDEWATCH_APP_PATH, /* optional: NULL leaves it out */
    TIDEWATCH_TRAIL,
    TIDEWATCH_TITLE,
    TIDEWATCH_TINT,
    TIDEWATCH_URL, /* optional: NULL leaves it out */
} tidewatch_field;

/* A handle for the activity that follows `state_path`. Nothing is written and
 * nothing started until the first show. `helper` is the tidewatch program to
 * start, or NULL to find it. The folder of `state_path` is made when missing.
 * The new content state has no lines and no actions and none of its texts:
 * mode, symbol, trail, title and tint are to be set before the first show
 * (a show without one is TIDEWATCH_ESTATE, "state.title: missing"). */
TIDEWATCH_API int tidewatch_open(
    const char *state_path, const char *helper, tidewatch_activity **activity, tidewatch_error *error);

/* Sets one text of the content state that the next tidewatch_show writes.
 * `value` is copied; NULL is taken for the optional fields only. */
TIDEWATCH_API int tidewatch_set(tidewatch_activity *activity, tidewatch_field field, const char *value);
/* Appends a detail line (`tag` and `url` may be NULL) or an action button. */
TIDEWATCH_API int tidewatch_add_line(
    tidewatch_activity *activity, const char *symbol, const char *text, const char *tag, const char *url);
TIDEWATCH_API int tidewatch_add_action(
    tidewatch_activity *activity, const char *title, const char *symbol, const char *url);
/* Empties the lines and the actions. */
TIDEWATCH_API int tidewatch_clear_lists(tidewatch_activity *activity);

/* Shows the content state set so far: writes {"show": true, "state": ...}
 * over the state file in one step and starts the helper when it is not
 * running. */
TIDEWATCH_API int tidewatch_show(tidewatch_activity *activity, tidewatch_error *error);
/* The same with the content state given as one JSON object's text, in the
 * form of a state file's "state". It replaces what the setters set. A text
 * that does not read as a content state changes nothing and is
 * TIDEWATCH_ESTATE. */
TIDEWATCH_API int tidewatch_show_json(tidewatch_activity *activity, const char *state_json, tidewatch_error *error);

/* Takes the activity off the screen ({"show": false}); the helper keeps
 * following the file, and a later show brings the activity back. */
TIDEWATCH_API int tidewatch_hide(tidewatch_activity *activity, tidewatch_error *error);

/* Ends the activity: removes the state file, which makes the helper end the
 * activity and quit, and waits for the helper (at most about 10 seconds,
 * after which it is stopped). The handle stays usable: a later show starts
 * a new helper. */
TIDEWATCH_API int tidewatch_end(tidewatch_activity *activity, tidewatch_error *error);

/* Ends the activity when a helper was started, and frees the handle. */
TIDEWATCH_API int tidewatch_close(tidewatch_activity *activity, tidewatch_error *error);

/* The process id of the helper started last and not yet reaped, or 0. */
TIDEWATCH_API int tidewatch_helper_pid(const tidewatch_activity *activity);

#ifdef __cplusplus
}
#endif

#endif
