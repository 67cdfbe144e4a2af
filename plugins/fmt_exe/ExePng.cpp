// stb_image for the PNG images among program icons.
#define STBI_ONLY_PNG
#include "plugins/sdk/StbImageDecode.inl"
