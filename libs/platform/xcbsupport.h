#pragma once

// Shared by the platform's X11 files; not part of its interface.

#include <QByteArray>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace platform::xcb {

// Replies and events from xcb are malloc'ed.
struct Free
{
    void operator()(void *p) const { std::free(p); }
};
template<class T>
using Owned = std::unique_ptr<T, Free>;

inline xcb_atom_t intern(xcb_connection_t *c, const QByteArray &name)
{
    Owned<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, quint16(name.size()), name.constData()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace platform::xcb
