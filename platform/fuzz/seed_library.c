// Source of the fuzz seed seeds/plugin_exports.so (made by make_seed.sh): the smallest shared
// object that defines the exports a format plug-in must have.
const int QxrPluginAbiVersion = 65537;
const int IsFileSigSimple = 1;
const int CanGetFileLenImmediately = 0;
const int HasThumbnail = 0;
const int HasThumbnailBitmap = 0;
void GetSupportFormat(char* tag) { tag[0] = 'X'; }
unsigned long GetFileSizeAtOnce(const unsigned char* p) { return p[0]; }
int GetFileSign(void* out) { return out != 0; }
int GetRawFileInfo(void* r, void* i) { return r == i; }
