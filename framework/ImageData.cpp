/*
 * Copying an ImageData duplicates the image it holds, so each record owns its own; null stays
 * null.
 */
#include "framework/ImageData.h"

namespace TAVO {

ImageData::ImageData(const ImageData& other)
    : _image(other._image ? std::make_unique<Image>(*other._image) : nullptr) {}

ImageData& ImageData::operator=(const ImageData& other) {
  if (this != &other) _image = other._image ? std::make_unique<Image>(*other._image) : nullptr;
  return *this;
}

}  // namespace TAVO
