// CBackgroundUtil loads the skinned wizard's background and panel pictures: from a bitmap file
// the frame settings file names, else from a bitmap of the frame resource library, scaled to a
// requested size by its own smoothing resampler, with a palette for screens of 256 colours or
// fewer. IsHighContrastOn is the test every frame control and page asks before it applies its own
// colours.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/gdi.h"

class CBackgroundUtil {
public:
    CBackgroundUtil() = default;
    // Lets go of the picture and palette without deleting them.
    virtual ~CBackgroundUtil();

    // The picture named by the control's "filename" in the settings file, else the resource; scaled
    // to width x height when both are given. 1, or 0 when neither loads.
    int LoadBackground(std::uint32_t resourceId, const std::wstring& controlName,
                       const std::wstring& settingsFile, int width, int height);
    // Drops the current picture; id 0 leaves none and answers 1; otherwise the resource.
    int LoadBackgroundById(std::uint32_t resourceId, int width, int height);
    int LoadFromResource(std::uint32_t resourceId, plat::ui::HBITMAP& bitmap,
                         plat::ui::HPALETTE& palette, int width, int height);
    int LoadFromFile(const std::wstring& path, plat::ui::HBITMAP& bitmap,
                     plat::ui::HPALETTE& palette, int width, int height);
    // The same for the dialog's other pictures, returned as handles (null on failure).
    int LoadImageFile(const std::wstring& path, plat::ui::HBITMAP& bitmap,
                      plat::ui::HPALETTE& palette, int width, int height);
    // Copies the picture at its size to (x, y); 0 without a picture.
    int DrawBackground(plat::ui::HDC dc, int x, int y);
    // Repeats the picture over the rectangle from its origin; 0 without a picture.
    int TileBackground(plat::ui::HDC dc, const plat::ui::RECT& r);
    // A new bitmap of the size with the picture scaled; the source is unchanged.
    static plat::ui::HBITMAP ResizeBitmap(plat::ui::HBITMAP source, int width, int height);

    plat::ui::HBITMAP m_bitmap = nullptr;
    plat::ui::HPALETTE m_palette = nullptr;
    int m_width = 0;
    int m_height = 0;
};

// The resampler on pictures: area averaging with 12-bit fixed-point weights and 32-bit sums, each
// pass only enlarging or only reducing (a picture that shrinks one way and grows the other is
// first resized to the new width at its old height).
plat::ui::Picture ResizePicture(const plat::ui::Picture& source, int width, int height);

// 1 while the user's high-contrast display setting is on, else 0.
int IsHighContrastOn();
