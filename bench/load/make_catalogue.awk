# Writes a region catalogue of about |bytes| bytes (awk -v bytes=N): folders
# of ten regions, each region with two attached files.
function region(folder, id) {
  return sprintf("{\"name\":\"区域 %04d-%02d\",\"dir\":0,\"id\":%d,\"files\":[\"Data/Tile_+%03d_+%03d/Tile_+%03d_+%03d.osgb\",\"Data/Tile_+%03d_+%03d/Tile_+%03d_+%03d_L15.osgb\"]}",
                 folder, id, id, folder, id, folder, id, folder, id, folder, id)
}
BEGIN {
  out = "{\"regions\":["
  folder = 0
  while (length(out) < bytes - 40) {
    folder++
    node = sprintf("{\"name\":\"片区 %04d\",\"dir\":1,\"id\":%d,\"nextId\":11,\"sub\":[", folder, folder)
    for (id = 1; id <= 10; id++) node = node (id > 1 ? "," : "") region(folder, id)
    out = out (folder > 1 ? "," : "") node "]}"
  }
  printf "%s],\"nextId\":%d}\n", out, folder + 1
}
