window.addEventListener("load", () => {
    setTimeout(() => {
        window.location.reload(true);
    }, 5000);
});
