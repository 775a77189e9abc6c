#include "app/WindowIcon.h"

#include <BinaryData.h>

#if JUCE_LINUX
# include <X11/Xatom.h>
# include <X11/Xlib.h>
#endif

juce::Array<juce::Image> WindowIcon::images()
{
    return { juce::ImageCache::getFromMemory (BinaryData::tindra16_png, BinaryData::tindra16_pngSize),
             juce::ImageCache::getFromMemory (BinaryData::tindra32_png, BinaryData::tindra32_pngSize),
             juce::ImageCache::getFromMemory (BinaryData::tindra48_png, BinaryData::tindra48_pngSize),
             juce::ImageCache::getFromMemory (BinaryData::tindra256_png, BinaryData::tindra256_pngSize) };
}

#if JUCE_WINDOWS
// Windows takes the window's icon, in every size, from the executable's own icon resources.
void WindowIcon::attachTo (juce::TopLevelWindow&) {}
#else
void WindowIcon::attachTo (juce::TopLevelWindow& window)
{
    const auto icons = images();
    auto* peer = window.getPeer();

    if (peer == nullptr || icons.isEmpty())
        return;

    // JUCE takes a single image, which it copies pixel by pixel into its own _NET_WM_ICON and the
    // legacy WM hints pixmap: the 48 px one keeps that quick (the 256 px one took several ms of the
    // start-up). All sizes replace its _NET_WM_ICON below.
    peer->setIcon (icons[juce::jmin (2, icons.size() - 1)]);

    // _NET_WM_ICON holds any number of sizes: width, height, then ARGB pixels, for each image.
    std::vector<unsigned long> data;
    size_t size = 0;

    for (const auto& icon : icons)
        size += 2 + static_cast<size_t> (icon.getWidth() * icon.getHeight());

    data.reserve (size);

    for (const auto& icon : icons)
    {
        data.push_back (static_cast<unsigned long> (icon.getWidth()));
        data.push_back (static_cast<unsigned long> (icon.getHeight()));

        const juce::Image::BitmapData pixels (icon, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < icon.getHeight(); ++y)
            for (int x = 0; x < icon.getWidth(); ++x)
                data.push_back (static_cast<unsigned long> (pixels.getPixelColour (x, y).getARGB()));
    }

    if (auto* display = XOpenDisplay (nullptr))
    {
        const auto handle =
            static_cast<::Window> (reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()));
        XChangeProperty (display,
                         handle,
                         XInternAtom (display, "_NET_WM_ICON", False),
                         XA_CARDINAL,
                         32,
                         PropModeReplace,
                         reinterpret_cast<const unsigned char*> (data.data()),
                         static_cast<int> (data.size()));
        XFlush (display);
        XCloseDisplay (display);
    }
}
#endif
