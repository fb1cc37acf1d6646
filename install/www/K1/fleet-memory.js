// What the fleet page keeps in this browser (localStorage), each kind under its own key, as
// JSON. Storage that fails (a private window, a full quota, a value that is not JSON) only
// forgets: get() then gives the kind's empty value.
"use strict";

window.VelmoFleetMemory = (() => {
    function kind(key, empty) {
        return {
            get() {
                try {
                    const value = JSON.parse(localStorage.getItem(key));
                    if (value !== null) return value;
                } catch {}
                return JSON.parse(JSON.stringify(empty));   // a fresh one, free to change
            },
            set(value) {
                try {
                    localStorage.setItem(key, JSON.stringify(value));
                } catch {}
            },
        };
    }

    return {
        opened: kind("velmo.fleet.opened", []),          // addresses of the consoles open last
        names: kind("velmo.fleet.names", {}),            // address -> the name given to its console
        columns: kind("velmo.fleet.columns", "auto"),    // the grid's columns: "auto" or a number
        selections: kind("velmo.fleet.selections", {}),  // a selection's name -> [address, ...]
    };
})();
