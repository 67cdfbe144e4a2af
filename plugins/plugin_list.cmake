# The format plug-ins, in the order of the plug-in table (plugins/sdk/PluginTable.h holds
# the same names with their tags and data exports; a test checks that the two agree).
set(QXR_FORMAT_PLUGIN_NAMES
  fmt_riff
  fmt_text
  fmt_office
  fmt_zip
  fmt_7z
  fmt_mov
  fmt_asf
  fmt_rar
  fmt_cad
  fmt_cab
  fmt_exe
  fmt_mp3
  fmt_iso
  fmt_gzip
  fmt_jpg
  fmt_psd
  fmt_gif
  fmt_ico
  fmt_amr
  fmt_outlook
  fmt_swf
  fmt_ogg
  fmt_sqlite
)
