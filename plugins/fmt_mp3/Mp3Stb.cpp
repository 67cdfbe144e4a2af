// stb_image for the cover pictures of ID3 tags (JPEG and PNG as a rule; BMP and GIF seen too).
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#include "plugins/sdk/StbImageDecode.inl"
