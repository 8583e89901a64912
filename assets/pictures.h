// The two pictures of the Morvane window, drawn pixel by pixel so that they
// can be remade exactly: both are 16-colour indexed images.
#pragma once

#include <QImage>

namespace morvane::assets {

// 640 x 480: deep blue with a band of eleven diagonal stripes along the left
// edge, lightening towards the top-left corner.
QImage make_background();

// 32 x 32: a dark red house with an antenna mast, on green ground under a
// cyan sky.
QImage make_icon();

// The icon enlarged to `size` x `size` pixels (a multiple of 32), each of its
// pixels a square block of one colour: the crisp larger renderings that a
// desktop shows. Throws std::invalid_argument for any other size.
QImage make_icon(int size);

}  // namespace morvane::assets
