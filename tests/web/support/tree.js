// Finding the page's tree items by name.  An item's accessible name is its
// row: the node's name, then its id (or "no usable id") and what it holds.

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The item of the node named |name| in |where| (a page or a locator).
export function treeItem(where, name) {
  return where.getByRole('treeitem', { name: new RegExp(`^${escapeRegExp(name)} (id|no usable id) `) });
}
