#pragma once

#include <memory>

namespace tindra::test
{
/** A window of another program on the same display, on an X connection of its own, which can take the
    desktop's keyboard focus as a window manager would give it on a click. */
class OtherProgramWindow
{
public:
    OtherProgramWindow();
    ~OtherProgramWindow();

    /** Gives this window the desktop's keyboard focus and waits until the display has done so. */
    void takeFocus();

    /** Whether it still has the desktop's keyboard focus. */
    bool hasFocus() const;

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};
} // namespace tindra::test
