// Waits for the first frame in which a client has painted the content of a new top-level
// window of the given size, and prints the moment that frame's damage arrived as seconds
// since the epoch (CLOCK_REALTIME, like bash's $EPOCHREALTIME). A window's first damage can
// be a frame still all black (the mapped window before the client has drawn into it), so
// the window's pixels are read after each damage: a frame counts once at least 90 % of them
// are not black. The same watcher times every program, so each is measured to the frame
// that reaches the X server, not to a point that the program itself chooses.
// Usage: first_frame_watcher WIDTH HEIGHT TIMEOUT_S
// Prints "ready" once it listens, then the time of the painted frame and the number of
// damaged frames before it; exits 1 when no painted frame arrives in time.
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

double now_s() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Whether at least 90 % of the window's pixels are not black; false when it cannot be read.
bool painted(xcb_connection_t* c, xcb_window_t window, int width, int height) {
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                          uint16_t(width), uint16_t(height), ~0u),
                            nullptr),
        &std::free);
    if (!image || image->depth < 24)
        return false;
    const int length = xcb_get_image_data_length(image.get());
    const int pixels = width * height;
    if (length < pixels * 4)
        return false;
    const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image.get()));
    long coloured = 0;
    for (int i = 0; i < pixels; ++i) {
        if ((data[i] & 0xffffffu) != 0)
            ++coloured;
    }
    return coloured * 10 >= long(pixels) * 9;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT TIMEOUT_S\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const double deadline = now_s() + std::atof(argv[3]);

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "cannot connect to the X server\n");
        return 2;
    }
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_damage_id);
    if (!ext || !ext->present) {
        std::fprintf(stderr, "the X server has no DAMAGE extension\n");
        return 2;
    }
    std::unique_ptr<xcb_damage_query_version_reply_t, decltype(&std::free)> version(
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr), &std::free);
    const uint8_t damage_notify = ext->first_event + XCB_DAMAGE_NOTIFY;

    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    // Once the round trip is done, every window created afterwards is seen.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::printf("ready\n");
    std::fflush(stdout);

    int frames = 0;
    pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                const auto* e = reinterpret_cast<xcb_create_notify_event_t*>(event);
                if (e->parent == root) {
                    // Qt windows have no background of their own, so the server paints
                    // nothing into them; the first damage is the client's frame.
                    const xcb_damage_damage_t damage = xcb_generate_id(c);
                    xcb_damage_create(c, damage, e->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                    xcb_flush(c);
                }
            } else if (type == damage_notify) {
                const double t = now_s();
                const auto* e = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                if (e->geometry.width == width && e->geometry.height == height) {
                    // Repaired first, so that the next frame is reported again.
                    xcb_damage_subtract(c, e->damage, XCB_NONE, XCB_NONE);
                    if (painted(c, e->drawable, width, height)) {
                        std::printf("%.6f\n%d\n", t, frames);
                        std::free(event);
                        xcb_disconnect(c);
                        return 0;
                    }
                    ++frames;
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c))
            return 2;
        const double left = deadline - now_s();
        if (left <= 0) {
            std::fprintf(stderr, "no frame within the time limit\n");
            return 1;
        }
        poll(&pfd, 1, int(left * 1000) + 1);
    }
}
