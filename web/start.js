// The page's start, while no project is open: the projects of this
// server's depots as lists to pick from (when the server lists them), and
// the projects opened lately in this browser.  Each entry is a link to the
// page's own address for it; a click opens it in place.

import { listDepots, nameProblem } from './api.js';

const RECENT_KEY = 'recent-projects';
// How many projects opened lately are kept.
const RECENT_LIMIT = 8;

function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

// The projects opened lately, newest first: [{ depot, prj }].
export function recentProjects() {
  try {
    const list = JSON.parse(localStorage.getItem(RECENT_KEY) ?? '[]');
    return Array.isArray(list) ? list.filter((entry) => typeof entry?.depot === 'string' && typeof entry?.prj === 'string') : [];
  } catch {
    return [];
  }
}

// Puts the project first among those opened lately.
export function rememberProject(depot, prj) {
  const list = [{ depot, prj }, ...recentProjects().filter((entry) => entry.depot !== depot || entry.prj !== prj)];
  try {
    localStorage.setItem(RECENT_KEY, JSON.stringify(list.slice(0, RECENT_LIMIT)));
  } catch {
    // Storage unavailable or full: nothing is remembered.
  }
}

// A list item for the project: a link that |open| takes, or, for a name that
// no request can carry, the name with the reason.
function projectItem(depot, prj, extra, open, link) {
  const li = element('li');
  const problem = nameProblem(depot, 'depot') || nameProblem(prj, 'project');
  if (problem) {
    li.append(element('span', 'name', prj), element('span', 'hint', ` (${problem})`));
    return li;
  }
  const a = element('a', '', prj);
  a.href = link(depot, prj);
  a.addEventListener('click', (event) => {
    if (event.button !== 0 || event.ctrlKey || event.metaKey || event.shiftKey || event.altKey) return;
    event.preventDefault();
    open(depot, prj);
  });
  li.append(a);
  if (extra) li.append(element('span', 'hint', ` ${extra}`));
  return li;
}

let sections = 0;

function section(title, ...content) {
  const part = element('section', 'start-part');
  sections += 1;
  const id = `start-part-${sections}`;
  const heading = element('h3', '', title);
  heading.id = id;
  part.setAttribute('aria-labelledby', id);
  part.append(heading, ...content);
  return part;
}

// Fills |container| with the start's lists.  |open|(depot, prj) opens a
// project; |link|(depot, prj) is the page's address for it.  Resolves once
// the server's list was asked for.
export async function showStart(container, { open, link }) {
  const recent = recentProjects();
  const parts = [];
  if (recent.length > 0) {
    const list = element('ul', 'start-list');
    list.append(...recent.map(({ depot, prj }) => projectItem(depot, prj, `in ${depot}`, open, link)));
    parts.push(section('Opened lately in this browser', list));
  }
  container.replaceChildren(...parts);
  const listing = await listDepots();
  if (!listing) return;
  for (const depot of listing.depots) {
    if (typeof depot?.name !== 'string' || !Array.isArray(depot.projects)) continue;
    const list = element('ul', 'start-list');
    for (const project of depot.projects) {
      if (typeof project?.name !== 'string') continue;
      list.append(projectItem(depot.name, project.name, project.catalogue ? '' : '(no catalogue yet)', open, link));
    }
    const content = [list];
    if (depot.projects.length === 0) content.splice(0, 1, element('p', 'hint', 'This depot holds no project.'));
    if (depot.truncated === true) {
      content.push(element('p', 'hint', `Only the first ${depot.projects.length} projects are listed; type the name ` +
        'of another in the form above.'));
    }
    parts.push(section(`Projects of the depot “${depot.name}”`, ...content));
  }
  container.replaceChildren(...parts);
}
