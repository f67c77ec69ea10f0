#pragma once

#include <algorithm>

namespace quorvel::platform {

// Desktop coordinates: the X screen's pixels, origin at the top left, y growing downwards.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point &) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size &) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    bool isEmpty() const { return width <= 0 || height <= 0; }
    // Half-open, like a display's pixels: the right and bottom edges belong to the neighbour.
    bool contains(Point p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
    Rect intersected(const Rect &other) const
    {
        const double left = std::max(x, other.x), top = std::max(y, other.y);
        const double right = std::min(maxX(), other.maxX()), bottom = std::min(maxY(), other.maxY());
        if (right <= left || bottom <= top)
            return {};
        return {left, top, right - left, bottom - top};
    }
    bool operator==(const Rect &) const = default;
};

} // namespace quorvel::platform
