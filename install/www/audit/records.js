// The records page (/records/): start times in the browser's own time zone, and the replay area:
// asciinema-player for play, pause, seek and speed, and a search in the console's output that
// seeks the player to the next match.
"use strict";

(function () {
  // The page shows the service's local time; the browser's own reads better for its user.
  function localiseTimes() {
    for (const time of document.querySelectorAll("#records time[datetime]")) {
      const at = new Date(time.getAttribute("datetime"));
      if (Number.isNaN(at.getTime())) continue;
      time.title = "service time: " + time.textContent;
      time.textContent = at.toLocaleString();
    }
  }

  // Removes terminal control sequences, so a search finds what the screen showed.
  function visibleText(text) {
    return text
      .replace(/\x1b\][^\x07\x1b]*(\x07|\x1b\\)/g, "")
      .replace(/\x1b\[[0-?]*[ -\/]*[@-~]/g, "")
      .replace(/\x1b[@-_]/g, "")
      .replace(/[\x00-\x08\x0b-\x1f\x7f]/g, "");
  }

  // The output events of a record as one text, with where each event begins in it.
  function outputIndex(castText) {
    const starts = [];
    let text = "";
    for (const line of castText.split("\n")) {
      let event;
      try {
        event = JSON.parse(line);
      } catch (e) {
        continue;
      }
      if (!Array.isArray(event) || event[1] !== "o" || typeof event[2] !== "string") continue;
      if (typeof event[0] !== "number") continue;
      starts.push({ offset: text.length, time: event[0] });
      text += visibleText(event[2]);
    }
    return { text: text.toLowerCase(), starts };
  }

  function timeAt(index, offset) {
    let time = 0;
    for (const start of index.starts) {
      if (start.offset > offset) break;
      time = start.time;
    }
    return time;
  }

  const replay = {
    player: null,
    url: null,
    index: null,
    lastHit: -1,
    lastQuery: "",
  };

  function formatTime(seconds) {
    const whole = Math.floor(seconds);
    return Math.floor(whole / 60) + ":" + String(whole % 60).padStart(2, "0");
  }

  // A new player at `startAt` seconds, playing at `speed` (the player takes its speed when made).
  function createPlayer(startAt, speed) {
    const box = document.getElementById("player");
    if (replay.player) replay.player.dispose();
    box.replaceChildren();
    replay.player = AsciinemaPlayer.create(replay.url, box, {
      fit: "width",
      controls: true,
      startAt: startAt,
      speed: speed,
      autoPlay: true,
      terminalFontSize: "14px",
    });
  }

  function openReplay(url, name) {
    const section = document.getElementById("replay");
    section.hidden = false;
    document.getElementById("replay-name").textContent = name;
    document.getElementById("search-status").textContent = "";
    replay.url = url;
    replay.index = null;
    replay.lastHit = -1;
    createPlayer(0, Number(document.getElementById("speed").value));
    fetch(url, { credentials: "same-origin" })
      .then((answer) => (answer.ok ? answer.text() : Promise.reject(answer.status)))
      .then((text) => {
        if (replay.url === url) replay.index = outputIndex(text);
      })
      .catch(() => {
        document.getElementById("search-status").textContent = "search unavailable";
      });
    section.scrollIntoView();
  }

  function findNext(event) {
    event.preventDefault();
    const status = document.getElementById("search-status");
    const query = document.getElementById("search-text").value.toLowerCase();
    if (!replay.player || !query) return;
    if (!replay.index) {
      status.textContent = "still loading";
      return;
    }
    if (query !== replay.lastQuery) replay.lastHit = -1;
    replay.lastQuery = query;
    let hit = replay.index.text.indexOf(query, replay.lastHit + 1);
    if (hit < 0 && replay.lastHit >= 0) hit = replay.index.text.indexOf(query);
    if (hit < 0) {
      status.textContent = "not found";
      return;
    }
    replay.lastHit = hit;
    const time = timeAt(replay.index, hit);
    replay.player.seek(time);
    status.textContent = "found at " + formatTime(time);
  }

  function changeSpeed() {
    if (!replay.player) return;
    const at = replay.player.getCurrentTime();
    createPlayer(at, Number(document.getElementById("speed").value));
  }

  document.addEventListener("DOMContentLoaded", () => {
    localiseTimes();
    for (const button of document.querySelectorAll("button.replay")) {
      button.addEventListener("click", () =>
        openReplay(button.dataset.record, button.dataset.name),
      );
    }
    document.getElementById("search").addEventListener("submit", findNext);
    document.getElementById("speed").addEventListener("change", changeSpeed);
  });
})();
