/* The baseline for write_file from the page: a bare GTK window with one web
 * view whose page POSTs bodies to a scheme of this program, which reads each
 * body whole and writes it to a file with write(2) and fsync(2), as the
 * host's whole-file write flushes too. Nothing of the host is in it.
 *   cc write_probe.c $(pkg-config --cflags --libs webkit2gtk-4.1) -o write_probe
 *   write_probe FILE SIZES_MIB ROUNDS      e.g. write_probe /tmp/x.bin 1,8,32 5
 * The page times each write and a "ping" sent while a write of the largest
 * size is under way; the program prints one line "result <JSON>" with those
 * times, its main thread's CPU time and its peak memory before and after.
 * With LB_PROBE_DISCARD=1 it answers each write without reading its body:
 * what WebKit alone costs to bring a body to the UI process. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "probe_scheme.h"

static const char *target;
static gboolean discard;
static char page[8192];
static long long ready_cpu_ns, ready_peak_kib;

static long long main_thread_cpu_ns(void) {
    char path[64], text[128] = {0};
    snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", (int)getpid());
    FILE *f = fopen(path, "r");
    if (!f) return -1;
    long long ns = -1;
    if (fgets(text, sizeof text, f)) ns = atoll(text);
    fclose(f);
    return ns;
}

static long long peak_kib(void) {
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    long long kib = -1;
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "VmHWM:", 6) == 0) kib = atoll(line + 6);
    if (f) fclose(f);
    return kib;
}

static void answer(WebKitURISchemeRequest *request, const char *text) { probe_answer(request, text, "text/plain"); }

static void on_request(WebKitURISchemeRequest *request, gpointer data) {
    (void)data;
    const char *path = webkit_uri_scheme_request_get_path(request);
    if (!path || strcmp(path, "/") == 0 || strcmp(path, "") == 0) {
        GInputStream *stream = g_memory_input_stream_new_from_data(page, (gssize)strlen(page), NULL);
        webkit_uri_scheme_request_finish(request, stream, (gint64)strlen(page), "text/html");
        g_object_unref(stream);
        return;
    }
    if (strcmp(path, "/ready") == 0) {
        ready_cpu_ns = main_thread_cpu_ns();
        ready_peak_kib = peak_kib();
        answer(request, "ok");
        return;
    }
    if (strcmp(path, "/ping") == 0) {
        answer(request, "pong");
        return;
    }
    if (discard && strcmp(path, "/write") == 0) {
        answer(request, "ok");
        return;
    }
    GByteArray *body = probe_read_body(request);
    if (strcmp(path, "/write") == 0) {
        int fd = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        gsize done = 0;
        while (fd >= 0 && done < body->len) {
            ssize_t n = write(fd, body->data + done, body->len - done);
            if (n <= 0) break;
            done += (gsize)n;
        }
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
        g_byte_array_unref(body);
        answer(request, done == body->len ? "ok" : "failed");
        return;
    }
    if (strcmp(path, "/done") == 0) {
        g_byte_array_append(body, (const guint8 *)"", 1);
        printf("result {\"page\":%s,\"mainThreadCpuNs\":%lld,\"peakGrowthKiB\":%lld}\n", (const char *)body->data,
               main_thread_cpu_ns() - ready_cpu_ns, peak_kib() - ready_peak_kib);
        fflush(stdout);
        g_byte_array_unref(body);
        answer(request, "ok");
        gtk_main_quit();
        return;
    }
    g_byte_array_unref(body);
    answer(request, "unknown");
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: write_probe FILE SIZES_MIB ROUNDS\n");
        return 2;
    }
    target = argv[1];
    discard = g_strcmp0(g_getenv("LB_PROBE_DISCARD"), "1") == 0;
    snprintf(page, sizeof page,
             "<!doctype html><meta charset=utf-8><title>write probe</title><script type=module>"
             "const sizes = [%s], rounds = %s;"
             "const post = (path, body) => fetch('probe://localhost' + path, { method: 'POST', body }).then((r) => r.text());"
             "const make = (size) => { const b = new Uint8Array(size); for (let i = 0; i < size; i++) b[i] = (i * 131) & 255; return b; };"
             "await new Promise((r) => setTimeout(r, 300));"
             "await post('/ready', '');"
             "const out = { writes: {}, pingDuringWrite: [] };"
             "for (const mib of sizes) {"
             "  const bytes = make(mib << 20); out.writes[mib] = [];"
             "  for (let i = 0; i < rounds; i++) { const t = performance.now(); await post('/write', bytes); out.writes[mib].push(performance.now() - t); }"
             "}"
             "const big = make(sizes[sizes.length - 1] << 20);"
             "for (let i = 0; i < rounds; i++) {"
             "  const writing = post('/write', big);"
             "  await new Promise((r) => setTimeout(r, 5));"
             "  const t = performance.now(); await post('/ping', ''); out.pingDuringWrite.push(performance.now() - t);"
             "  await writing;"
             "}"
             "await post('/done', JSON.stringify(out));"
             "</script>",
             argv[2], argv[3]);

    probe_run(&argc, &argv, on_request);
    return 0;
}
