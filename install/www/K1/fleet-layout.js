// How many columns the fleet grid gets: a pure choice from the grid's size, the number of
// consoles and the size of a terminal's character cell, so that it is the same every time for
// the same window.
"use strict";

window.VelmoFleetLayout = (() => {
    // What a terminal aims at: a console of 80 columns by 24 rows is as good as it gets; below
    // that, the scarcer of the two decides.
    const WANT_COLS = 80;
    const WANT_ROWS = 24;
    const MIN_COLS = 40;   // narrower terminals only when one column is narrower still

    // The terminal's columns and rows in a panel of width x height pixels. frame holds the
    // panel's own parts in pixels: across (borders, padding, the scroll bar) and down (borders,
    // padding, its bar); cell is a character's { width, height }.
    function terminalSize({ width, height }, frame, cell) {
        return {
            cols: Math.max(0, Math.floor((width - frame.across) / cell.width)),
            rows: Math.max(0, Math.floor((height - frame.down) / cell.height)),
        };
    }

    // The panel size for count consoles in columns columns across a grid of width x height
    // (inside its padding) with gap pixels between panels; rows never shrink below minHeight.
    function panelSize(grid, count, columns) {
        const rowsOfPanels = Math.max(1, Math.ceil(count / columns));
        return {
            width: (grid.width - grid.gap * (columns - 1)) / columns,
            height: Math.max(grid.minHeight, (grid.height - grid.gap * (rowsOfPanels - 1)) / rowsOfPanels),
        };
    }

    // The number of columns (1 to count, at most maxColumns) whose terminals come nearest to
    // 80 x 24 by the scarcer measure, times the share of the panels that the grid shows without
    // scrolling; a tie goes to fewer columns (wider consoles). Consoles side by side get 40
    // columns or more. frameOf(panel) gives the frame of a panel of that size (a small panel has
    // a smaller bar).
    function chooseColumns(grid, count, frameOf, cell, maxColumns = 8) {
        let best = 1;
        let bestScore = -1;
        for (let columns = 1; columns <= Math.min(Math.max(count, 1), maxColumns); columns++) {
            const panel = panelSize(grid, count, columns);
            const size = terminalSize(panel, frameOf(panel), cell);
            if (columns > 1 && size.cols < MIN_COLS) break;
            const rowsOfPanels = Math.ceil(count / columns);
            const needed = rowsOfPanels * panel.height + grid.gap * (rowsOfPanels - 1);
            const shown = Math.min(1, grid.height / needed);
            const score = Math.min(size.cols / WANT_COLS, size.rows / WANT_ROWS) * shown;
            if (score > bestScore + 1e-9) {
                best = columns;
                bestScore = score;
            }
        }
        return best;
    }

    return { chooseColumns, panelSize, terminalSize };
})();
