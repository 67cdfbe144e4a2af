// stb_image for the PNG images inside icons.
#define STBI_ONLY_PNG
#include "plugins/sdk/StbImageDecode.inl"
