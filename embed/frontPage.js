window.addEventListener("load", function () {
    setTimeout(function () {
        location.reload(true);
    }, 5000);
});
