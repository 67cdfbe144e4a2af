// stb_image for the composite picture of Photoshop files.
#define STBI_ONLY_PSD
#include "plugins/sdk/StbImageDecode.inl"
