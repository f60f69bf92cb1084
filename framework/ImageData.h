#ifndef TAVO_FRAMEWORK_IMAGEDATA_H
#define TAVO_FRAMEWORK_IMAGEDATA_H

#include <memory>

namespace TAVO {

// An (empty) image of the online display.
class Image {
 public:
  Image() = default;
  Image(const Image&) = default;
  Image& operator=(const Image&) = default;
  virtual ~Image() = default;
};

class ImageData {
 public:
  ImageData() = default;
  ImageData(const ImageData& other);
  ImageData& operator=(const ImageData& other);
  virtual ~ImageData() = default;

  Image* GetImage() const { return _image.get(); }
  // Takes ownership of the image.
  void SetImage(Image* image) { _image.reset(image); }

 private:
  std::unique_ptr<Image> _image;
};

}  // namespace TAVO

#endif
