// A pointer and a keyboard for a compositor that has neither (a headless
// one): virtual input devices, driven by lines on standard input, so that a
// test can click and type what a user would.
//
//   move X Y WIDTH HEIGHT   the pointer to (X, Y) of a WIDTH x HEIGHT layout
//   click                   the left button pressed and released
//   key NAME                a key pressed and released: tab, shift-tab,
//                           enter, space, escape
//   quit                    (or end of input)
//
// It prints "ready" once the devices exist, and "ok" after each command once
// the compositor has received it, so the test knows when to look. The
// devices last as long as the program: a keyboard that came and went for
// each key would take the keyboard's focus with it.

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Linux's input event codes (linux/input-event-codes.h).
enum : uint32_t {
    leftButton = 0x110,
    keyEscape = 1,
    keyTab = 15,
    keyEnter = 28,
    keyLeftShift = 42,
    keySpace = 57,
};

wl_seat* seat;
zwlr_virtual_pointer_manager_v1* pointerManager;
zwp_virtual_keyboard_manager_v1* keyboardManager;

void global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !seat)
        seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}

void globalRemove(void*, wl_registry*, uint32_t) { }

const wl_registry_listener registryListener = {global, globalRemove};

uint32_t now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint32_t(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// A US keymap, handed to the compositor in a memory file as the protocol
// asks.
bool giveKeymap(zwp_virtual_keyboard_v1* keyboard)
{
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context)
        return false;
    const xkb_rule_names names {"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    bool given = false;
    if (text) {
        const std::size_t size = std::strlen(text) + 1;
        const int fd = memfd_create("island-input-keymap", MFD_CLOEXEC);
        if (fd >= 0 && ::write(fd, text, size) == ssize_t(size)) {
            zwp_virtual_keyboard_v1_keymap(keyboard, XKB_KEYMAP_FORMAT_TEXT_V1, fd, uint32_t(size));
            given = true;
        }
        if (fd >= 0)
            ::close(fd);
        std::free(text);
    }
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return given;
}

void press(zwp_virtual_keyboard_v1* keyboard, uint32_t key, bool shift)
{
    // Shift's bit in the keymap's modifiers is the first.
    if (shift) {
        zwp_virtual_keyboard_v1_key(keyboard, now(), keyLeftShift, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_modifiers(keyboard, 1, 0, 0, 0);
    }
    zwp_virtual_keyboard_v1_key(keyboard, now(), key, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(keyboard, now(), key, WL_KEYBOARD_KEY_STATE_RELEASED);
    if (shift) {
        zwp_virtual_keyboard_v1_key(keyboard, now(), keyLeftShift, WL_KEYBOARD_KEY_STATE_RELEASED);
        zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
    }
}

} // namespace

int main()
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "island-input: no Wayland display\n");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    wl_display_roundtrip(display);
    if (!pointerManager || !keyboardManager || !seat) {
        std::fprintf(stderr, "island-input: the compositor offers no virtual pointer or keyboard\n");
        return 1;
    }
    zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointerManager, seat);
    zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager, seat);
    if (!giveKeymap(keyboard)) {
        std::fprintf(stderr, "island-input: no keymap\n");
        return 1;
    }
    wl_display_roundtrip(display);
    std::printf("ready\n");
    std::fflush(stdout);

    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        unsigned x, y, width, height;
        char name[32] = {};
        if (std::sscanf(line, "move %u %u %u %u", &x, &y, &width, &height) == 4) {
            zwlr_virtual_pointer_v1_motion_absolute(pointer, now(), x, y, width, height);
            zwlr_virtual_pointer_v1_frame(pointer);
        } else if (std::strncmp(line, "click", 5) == 0) {
            zwlr_virtual_pointer_v1_button(pointer, now(), leftButton, WL_POINTER_BUTTON_STATE_PRESSED);
            zwlr_virtual_pointer_v1_frame(pointer);
            wl_display_roundtrip(display);
            zwlr_virtual_pointer_v1_button(pointer, now(), leftButton, WL_POINTER_BUTTON_STATE_RELEASED);
            zwlr_virtual_pointer_v1_frame(pointer);
        } else if (std::sscanf(line, "key %31s", name) == 1) {
            const std::string key = name;
            if (key == "tab" || key == "shift-tab")
                press(keyboard, keyTab, key == "shift-tab");
            else if (key == "enter")
                press(keyboard, keyEnter, false);
            else if (key == "space")
                press(keyboard, keySpace, false);
            else if (key == "escape")
                press(keyboard, keyEscape, false);
            else {
                std::fprintf(stderr, "island-input: unknown key: %s\n", name);
                continue;
            }
        } else if (std::strncmp(line, "quit", 4) == 0) {
            break;
        } else {
            std::fprintf(stderr, "island-input: unknown command: %s", line);
            continue;
        }
        if (wl_display_roundtrip(display) < 0) {
            std::fprintf(stderr, "island-input: the compositor went away\n");
            return 1;
        }
        std::printf("ok\n");
        std::fflush(stdout);
    }
    zwlr_virtual_pointer_v1_destroy(pointer);
    zwp_virtual_keyboard_v1_destroy(keyboard);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}

// The protocols' interface tables, generated beside the headers; included
// here so that they take the headers' external linkage in C++.
#include "virtual-keyboard-unstable-v1-protocol.c"
#include "wlr-virtual-pointer-unstable-v1-protocol.c"
