#ifndef TAVO_FRAMEWORK_GEOMETRY_H
#define TAVO_FRAMEWORK_GEOMETRY_H

namespace TAVO {
namespace Geometry {

inline constexpr double kPi = 3.14159265358979323846;

// out = a * b for row-major 3x3 matrices (element r, c at [3 * r + c]); out must be neither
// input. Works on anything indexable: std::array<double, 9> as well as double[9].
template <typename A, typename B, typename Out>
void Multiply3x3(const A& a, const B& b, Out& out) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}

}  // namespace Geometry
}  // namespace TAVO

#endif
