/*
 * Opens a second X connection, maps a small window on it and sets or queries the keyboard focus
 * through that connection. The constructor either leaves the display handle usable or throws, so
 * the other methods use it unchecked.
 */
#include "tests/OtherProgramWindow.h"

// Kept apart from the tests: Xlib's macros (None, Bool, Status...) clash with GoogleTest and JUCE.
#include <X11/Xlib.h>
#include <stdexcept>

namespace tindra::test
{
struct OtherProgramWindow::Connection
{
    Display* display = nullptr;
    Window window = 0;
};

OtherProgramWindow::OtherProgramWindow()
    : connection (std::make_unique<Connection>())
{
    connection->display = XOpenDisplay (nullptr);

    if (connection->display == nullptr)
        throw std::runtime_error ("no X display");

    auto* display = connection->display;
    const auto root = DefaultRootWindow (display);
    connection->window = XCreateSimpleWindow (display, root, 10, 10, 200, 100, 0, 0, 0);
    XMapWindow (display, connection->window);
    // Xlib only queues requests; this sends them and waits until the server has processed them.
    XSync (display, False);
}

OtherProgramWindow::~OtherProgramWindow()
{
    XDestroyWindow (connection->display, connection->window);
    XCloseDisplay (connection->display);
}

void OtherProgramWindow::takeFocus()
{
    XSetInputFocus (connection->display, connection->window, RevertToParent, CurrentTime);
    XSync (connection->display, False);
}

bool OtherProgramWindow::hasFocus() const
{
    Window focused = 0;
    int revert = 0;
    // Asks the server afresh, so focus taken by another window since takeFocus gives false.
    XGetInputFocus (connection->display, &focused, &revert);
    return focused == connection->window;
}
} // namespace tindra::test
