// The window manager of a test run under Xvfb: tests that need one run a
// second time with DICTKIT_WINDOW_MANAGER naming it (see their CMakeLists).
#pragma once

#include <QByteArray>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

// The window manager of the run (DICTKIT_WINDOW_MANAGER names it), started
// before the application connects: toolkits read what the window manager
// offers once, when they connect.
class WindowManager {
public:
    explicit WindowManager(const QByteArray &program)
    {
        if (program.isEmpty())
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execlp(program.constData(), program.constData(), "--sm-disable", static_cast<char *>(nullptr));
            std::perror("the window manager cannot be started");
            ::_exit(127);
        }
        // Running once it names itself on the root window.
        xcb_connection_t *c = xcb_connect(nullptr, nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 24, "_NET_SUPPORTING_WM_CHECK"), nullptr);
        for (int i = 0; i < 500 && !m_up; ++i) {
            xcb_get_property_reply_t *p = xcb_get_property_reply(
                c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            m_up = p && xcb_get_property_value_length(p) == 4;
            std::free(p);
            if (!m_up)
                ::usleep(20000);
        }
        std::free(atom);
        xcb_disconnect(c);
    }
    ~WindowManager()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool wanted() const { return m_pid != 0; }
    bool up() const { return m_up; }

private:
    pid_t m_pid = 0;
    bool m_up = false;
};
