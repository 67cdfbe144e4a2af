// stb_image for the BMP preview pictures of drawings.
#define STBI_ONLY_BMP
#include "plugins/sdk/StbImageDecode.inl"
