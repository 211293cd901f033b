// A catalogue of real size: 590 folders ("District F") of 20 regions each
// ("Block F-R", 11,800 regions), with files spread over the regions until
// the document holds about 1 MB.

export const FOLDERS = 590;
export const REGIONS_PER_FOLDER = 20;
const TARGET_BYTES = 1024 * 1024;

export function makeBigCatalogue() {
  const regions = [];
  for (let f = 1; f <= FOLDERS; f += 1) {
    const sub = [];
    for (let r = 1; r <= REGIONS_PER_FOLDER; r += 1) sub.push({ name: `Block ${f}-${r}`, dir: 0, id: r, files: [] });
    regions.push({ name: `District ${f}`, dir: 1, id: f, nextId: REGIONS_PER_FOLDER + 1, sub });
  }
  const doc = { regions, nextId: FOLDERS + 1 };
  const all = regions.flatMap((folder) => folder.sub);
  let size = JSON.stringify(doc).length;
  for (let k = 0; size < TARGET_BYTES; k += 1) {
    const target = all[(k * 7919) % all.length];
    const file = `Data/Tile_+${String(k % 97).padStart(3, '0')}_+${String(k).padStart(4, '0')}.osgb`;
    target.files.push(file);
    size += file.length + 3;
  }
  return doc;
}
