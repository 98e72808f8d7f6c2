/* A program in C that puts its progress on the desktop, as an application
 * would: open, set, show, update, hide, end. The test that runs it reads
 * what it prints and looks at the service between its steps.
 * Usage: show-from-c STATE_FILE  (lines on standard input pace the steps) */
#include <tidewatch.h>

#include <stdio.h>
#include <string.h>

static int step(const char *what)
{
    char line[64];
    printf("%s\n", what);
    fflush(stdout);
    return fgets(line, sizeof line, stdin) != NULL;
}

int main(int argc, char **argv)
{
    tidewatch_activity *activity;
    tidewatch_error error;
    if (argc != 2 || tidewatch_open(argv[1], NULL, &activity, &error) != TIDEWATCH_OK) {
        printf("open failed: %s\n", argc == 2 ? error.message : "usage");
        return 1;
    }
    tidewatch_set(activity, TIDEWATCH_MODE, "build");
    tidewatch_set(activity, TIDEWATCH_SYMBOL, "hammer");
    tidewatch_set(activity, TIDEWATCH_TRAIL, "1/2");
    tidewatch_set(activity, TIDEWATCH_TITLE, "Built from C");
    tidewatch_set(activity, TIDEWATCH_TINT, "orange");
    tidewatch_add_line(activity, "doc", "main.c", "C", NULL);
    if (tidewatch_show(activity, &error) != TIDEWATCH_OK) {
        printf("show failed: %s\n", error.message);
        return 1;
    }
    if (!step("shown"))
        return 1;
    tidewatch_set(activity, TIDEWATCH_TRAIL, "2/2");
    if (tidewatch_show(activity, &error) != TIDEWATCH_OK || !step("updated"))
        return 1;
    if (tidewatch_hide(activity, &error) != TIDEWATCH_OK || !step("hidden"))
        return 1;
    if (tidewatch_close(activity, &error) != TIDEWATCH_OK) {
        printf("close failed: %s\n", error.message);
        return 1;
    }
    printf("ended\n");
    return 0;
}
