#pragma once

// An X client of the bench's own: it sees windows made, reparented, mapped
// and painted (Damage) by other processes, and sends keys and clicks (XTest)
// as a user would. Everything is timed on the monotonic clock on arrival.

#include <QImage>
#include <QObject>
#include <QRect>
#include <QSocketNotifier>

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

namespace bench {

inline double monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

class XWatch : public QObject
{
public:
    struct Window
    {
        double createdMs = -1;
        double reparentedMs = -1;
        double mappedMs = -1;
        double firstDamageMs = -1; // the program's first paint after the map
        long mappedBatch = -1;
        double lastDamageMs = -1;
        xcb_window_t parent = 0;
        xcb_damage_damage_t damage = 0;
        long pid = 0;
    };

    bool open()
    {
        m_c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_c))
            return false;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        const xcb_query_extension_reply_t *damage = xcb_get_extension_data(m_c, &xcb_damage_id);
        if (!damage || !damage->present)
            return false;
        m_damageEvent = damage->first_event;
        free(xcb_damage_query_version_reply(m_c, xcb_damage_query_version(m_c, 1, 1), nullptr));
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        m_pidAtom = atom("_NET_WM_PID");
        m_protocols = atom("WM_PROTOCOLS");
        m_deleteWindow = atom("WM_DELETE_WINDOW");
        xcb_flush(m_c);
        m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_c), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { pump(); });
        return true;
    }

    ~XWatch() override
    {
        m_notifier.reset();
        if (m_c)
            xcb_disconnect(m_c);
    }

    xcb_connection_t *connection() const { return m_c; }
    xcb_window_t root() const { return m_root; }

    // Forgets what was seen so far: windows made earlier count as old.
    void forget()
    {
        pump();
        for (auto &[id, w] : m_windows)
            w.createdMs = std::min(w.createdMs, -2.0);
    }

    // Reads what the server has sent; the caller's waits call it too, since
    // replies read on the way may have queued events.
    void pump()
    {
        ++m_batch;
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_c)) {
            handle(event, monotonicMs());
            free(event);
        }
        xcb_flush(m_c);
    }

    // The process that made the window (_NET_WM_PID), looked up once known.
    long pidOf(xcb_window_t id)
    {
        auto it = m_windows.find(id);
        if (it != m_windows.end() && it->second.pid > 0)
            return it->second.pid;
        long pid = 0;
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, id, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        if (reply && xcb_get_property_value_length(reply) == 4)
            pid = *static_cast<uint32_t *>(xcb_get_property_value(reply));
        free(reply);
        if (it != m_windows.end())
            it->second.pid = pid;
        return pid;
    }

    // The window of pid that was reparented away from the root (a tray icon
    // embedded into its tray); 0 when none yet.
    xcb_window_t reparentedWindowOf(long pid)
    {
        for (auto &[id, w] : m_windows) {
            if (w.reparentedMs >= 0 && w.createdMs >= 0 && w.parent != m_root && pidOf(id) == pid)
                return id;
        }
        return 0;
    }

    // A window of pid made after forget() and painted since, at least
    // minSide pixels on each side, other than skip; 0 when none yet.
    xcb_window_t newPaintedWindowOf(long pid, int minSide, xcb_window_t skip = 0)
    {
        for (auto &[id, w] : m_windows) {
            if (id == skip || w.createdMs < 0 || w.firstDamageMs < 0 || pidOf(id) != pid)
                continue;
            const QRect r = geometry(id);
            if (r.width() >= minSide && r.height() >= minSide)
                return id;
        }
        return 0;
    }

    // A map missed (the window was mapped before the watch asked for its
    // events) counts from now; its first paint may have been missed too.
    void mappedBy(xcb_window_t id, double now)
    {
        auto it = m_windows.find(id);
        if (it != m_windows.end() && it->second.mappedMs < 0 && viewable(id)) {
            it->second.mappedMs = now;
            it->second.mappedBatch = m_batch;
        }
    }

    const Window *window(xcb_window_t id) const
    {
        auto it = m_windows.find(id);
        return it == m_windows.end() ? nullptr : &it->second;
    }

    // Position on the screen and size.
    QRect geometry(xcb_window_t id)
    {
        QRect r;
        xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, id), nullptr);
        xcb_translate_coordinates_reply_t *t =
            xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, id, m_root, 0, 0), nullptr);
        if (g && t)
            r = QRect(t->dst_x, t->dst_y, g->width, g->height);
        free(g);
        free(t);
        return r;
    }

    bool viewable(xcb_window_t id)
    {
        xcb_get_window_attributes_reply_t *a =
            xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, id), nullptr);
        const bool result = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
        return result;
    }

    // Damage reports for a window that was there before the watch began.
    void watchPaints(xcb_window_t id)
    {
        Window &w = m_windows[id];
        if (w.damage)
            return;
        w.mappedMs = 0;
        w.damage = xcb_generate_id(m_c);
        xcb_damage_create(m_c, w.damage, id, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        xcb_flush(m_c);
    }

    QImage image(xcb_window_t id)
    {
        const QRect r = geometry(id);
        xcb_get_image_reply_t *reply = xcb_get_image_reply(
            m_c, xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0, r.width(), r.height(), ~0u), nullptr);
        QImage result;
        if (reply && xcb_get_image_data_length(reply) >= r.width() * r.height() * 4)
            result = QImage(xcb_get_image_data(reply), r.width(), r.height(), QImage::Format_RGB32).copy();
        free(reply);
        return result;
    }

    xcb_keycode_t keycode(xcb_keysym_t keysym)
    {
        const xcb_setup_t *setup = xcb_get_setup(m_c);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t *map = xcb_get_keyboard_mapping_reply(
            m_c, xcb_get_keyboard_mapping(m_c, setup->min_keycode, count), nullptr);
        xcb_keycode_t found = 0;
        if (map) {
            const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
            for (int i = 0; i < count && !found; ++i) {
                if (syms[i * map->keysyms_per_keycode] == keysym)
                    found = xcb_keycode_t(setup->min_keycode + i);
            }
        }
        free(map);
        return found;
    }

    // Presses the keys in order and lets them go in reverse; returns the
    // time the last release was sent.
    double chord(const std::vector<xcb_keysym_t> &keysyms)
    {
        std::vector<xcb_keycode_t> codes;
        for (xcb_keysym_t s : keysyms)
            codes.push_back(keycode(s));
        for (xcb_keycode_t k : codes)
            xcb_test_fake_input(m_c, XCB_KEY_PRESS, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (auto k = codes.rbegin(); k != codes.rend(); ++k)
            xcb_test_fake_input(m_c, XCB_KEY_RELEASE, *k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); // the server has them
        return monotonicMs();
    }

    void moveTo(QPoint at)
    {
        xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, int16_t(at.x()), int16_t(at.y()), 0);
        free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    }

    // A click where the pointer is.
    double click()
    {
        xcb_test_fake_input(m_c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
        return monotonicMs();
    }

    // What the window manager's close button sends.
    void close(xcb_window_t id)
    {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = m_protocols;
        message.data.data32[0] = m_deleteWindow;
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_c, 0, id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
        xcb_flush(m_c);
    }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : XCB_NONE;
        free(reply);
        return result;
    }

    void handle(xcb_generic_event_t *event, double now)
    {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            // Damage and structure events asked for at once: the window
            // cannot be mapped and painted before the server has these.
            const auto *e = reinterpret_cast<xcb_create_notify_event_t *>(event);
            Window &w = m_windows[e->window];
            w = Window{};
            w.createdMs = now;
            w.parent = e->parent;
            const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(m_c, e->window, XCB_CW_EVENT_MASK, &mask);
            w.damage = xcb_generate_id(m_c);
            xcb_damage_create(m_c, w.damage, e->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        } else if (type == XCB_REPARENT_NOTIFY) {
            const auto *e = reinterpret_cast<xcb_reparent_notify_event_t *>(event);
            auto it = m_windows.find(e->window);
            if (it != m_windows.end() && e->parent != m_root) {
                it->second.parent = e->parent;
                if (it->second.reparentedMs < 0)
                    it->second.reparentedMs = now;
            }
        } else if (type == XCB_MAP_NOTIFY) {
            const auto *e = reinterpret_cast<xcb_map_notify_event_t *>(event);
            auto it = m_windows.find(e->window);
            if (it != m_windows.end() && it->second.mappedMs < 0) {
                it->second.mappedMs = now;
                it->second.mappedBatch = m_batch;
            }
        } else if (type == XCB_DESTROY_NOTIFY) {
            m_windows.erase(reinterpret_cast<xcb_destroy_notify_event_t *>(event)->window);
        } else if (type == m_damageEvent + XCB_DAMAGE_NOTIFY) {
            const auto *e = reinterpret_cast<xcb_damage_notify_event_t *>(event);
            auto it = m_windows.find(e->drawable);
            if (it != m_windows.end()) {
                // A paint before the map is the server's, and so is one that
                // comes with the map (a window whose background the server
                // fills): the program paints only once it has seen the map.
                if (it->second.mappedMs >= 0 && it->second.mappedBatch < m_batch && it->second.firstDamageMs < 0)
                    it->second.firstDamageMs = now;
                it->second.lastDamageMs = now;
            }
            xcb_damage_subtract(m_c, e->damage, XCB_NONE, XCB_NONE);
        }
    }

    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0;
    uint8_t m_damageEvent = 0;
    long m_batch = 0;
    xcb_atom_t m_pidAtom = 0, m_protocols = 0, m_deleteWindow = 0;
    std::map<xcb_window_t, Window> m_windows;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace bench
