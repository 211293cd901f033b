// Writes a region catalogue of about |bytes| bytes to standard output, as
// bench/load/make_catalogue.awk does (folders of ten regions, each region
// with two attached files), in time linear in its size.
//   node make_catalogue.js BYTES
const bytes = Number(process.argv[2]);
const pad = (n, w) => String(n).padStart(w, "0");
const region = (folder, id) => {
  const f = pad(folder, 3), i = pad(id, 3);
  return `{"name":"区域 ${pad(folder, 4)}-${pad(id, 2)}","dir":0,"id":${id},"files":[` +
         `"Data/Tile_+${f}_+${i}/Tile_+${f}_+${i}.osgb","Data/Tile_+${f}_+${i}/Tile_+${f}_+${i}_L15.osgb"]}`;
};
const parts = [];
let size = 0, folder = 0;
while (size < bytes - 40) {
  folder++;
  const subs = [];
  for (let id = 1; id <= 10; id++) subs.push(region(folder, id));
  const node = `{"name":"片区 ${pad(folder, 4)}","dir":1,"id":${folder},"nextId":11,"sub":[${subs.join(",")}]}`;
  parts.push(node);
  size += Buffer.byteLength(node) + 1;
}
process.stdout.write(`{"regions":[${parts.join(",")}],"nextId":${folder + 1}}\n`);
