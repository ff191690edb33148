// The interface's icon table, a plain script so that `icons` is page-wide:
// icon name -> its drawing, a list of [element, attributes] pairs. The build
// fills in Lucide's path data for the names the page draws.
const icons = __ICONS__;
