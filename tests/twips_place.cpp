// SPDX-License-Identifier: GPL-3.0-or-later
// Prints where a named control of the windows stands, in client pixels, from the twips table:
// "x y w h cx cy", cx and cy its centre. The desktop tests click and look there.
// Usage: twips-place [form2.]CONTROL [INDEX]

#include "window/twipslayout.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

using ui::TwipsRect;

/// A control that stands once in its window.
struct Single {
    std::string_view name;
    TwipsRect place;
};

template <std::size_t N>
std::optional<TwipsRect> Find(const Single (&controls)[N], std::string_view name, std::size_t i)
{
    for (const Single &control : controls)
        if (i == 0 && name == control.name)
            return control.place;
    return std::nullopt;
}

/// A control's place in client twips; the entry grid's places are made relative to the client.
std::optional<TwipsRect> Form1Place(std::string_view name, std::size_t i)
{
    namespace f = ui::form1;
    const auto inFrame = [](TwipsRect r) {
        return TwipsRect{r.left + f::Frame1.left, r.top + f::Frame1.top, r.width, r.height};
    };
    if (i < 2 && name == "Label4")
        return f::Label4[i];
    if (i < 2 && name == "Text3")
        return f::Text3[i];
    if (i < 16 && name == "Text1")
        return inFrame(f::Text1(i));
    if (i < 16 && name == "Label1")
        return inFrame(f::Label1(i));
    if (i < 16 && name == "Label2")
        return f::Label2(i);
    if (i < 16 && name == "Text2")
        return f::Text2(i);
    if (i < 10 && name == "Label3")
        return f::Label3(i);
    const Single single[] = {{"ClientArea", f::ClientArea}, {"Label6", f::Label6},     {"Frame1", f::Frame1},
                             {"Image1", f::Image1},         {"Command1", f::Command1}, {"CommandExit", f::CommandExit}};
    return Find(single, name, i);
}

std::optional<TwipsRect> Form2Place(std::string_view name, std::size_t i)
{
    namespace f = ui::form2;
    const Single single[] = {{"ClientArea", f::ClientArea}, {"Label1", f::Label1}, {"Label2", f::Label2},
                             {"Label3", f::Label3},         {"Label4", f::Label4}, {"Label5", f::Label5}};
    return Find(single, name, i);
}

/// Pixels as the windows round them: the frame's and the box's places each on their own.
int Pixels(int twips, int frameTwips)
{
    return frameTwips / ui::TwipsPerPixel + (twips - frameTwips) / ui::TwipsPerPixel;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fputs("usage: twips-place [form2.]CONTROL [INDEX]\n", stderr);
        return 2;
    }
    std::string_view name = argv[1];
    char *end = nullptr;
    const unsigned long index = argc == 3 ? std::strtoul(argv[2], &end, 10) : 0;
    if (argc == 3 && (end == argv[2] || *end != '\0')) {
        std::fprintf(stderr, "twips-place: %s is no index\n", argv[2]);
        return 2;
    }
    const bool aboutBox = name.substr(0, 6) == "form2.";
    if (aboutBox)
        name.remove_prefix(6);
    const auto place = aboutBox ? Form2Place(name, index) : Form1Place(name, index);
    if (!place) {
        std::fprintf(stderr, "twips-place: no control %s with index %lu\n", argv[1], index);
        return 1;
    }
    const bool inFrame = !aboutBox && (name == "Text1" || name == "Label1");
    const int frameLeft = inFrame ? ui::form1::Frame1.left : 0;
    const int frameTop = inFrame ? ui::form1::Frame1.top : 0;
    const int x = Pixels(place->left, frameLeft);
    const int y = Pixels(place->top, frameTop);
    const int w = place->width / ui::TwipsPerPixel;
    const int h = place->height / ui::TwipsPerPixel;
    std::printf("%d %d %d %d %d %d\n", x, y, w, h, x + w / 2, y + h / 2);
    return 0;
}
