// An evaluation that reaches a real GPU: Mesa's lavapipe as the Vulkan device,
// the module initialised on it, the stand-in NGX runtime recording its blit of
// "Color" into "Output" into the renderer's command buffer; the test submits
// the buffer and reads the output image back.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/dlss_module.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vulkan_standin/standin_loader.h"

using dlss_test::Lines;
using dlss_test::Starting;
using testsupport::ScopedEnv;

namespace {

// Sets up a Vulkan device on lavapipe, hands its handles to the DLSS module, records an upload of
// a 4x4 picture, a clear of the 8x8 output and the module's evaluation into one command buffer,
// then submits it and reads the output back. Renderer owns every Vulkan object and destroys them
// in dependency order. The test checks each output pixel against the 2x nearest-neighbour scaling
// of the source. It then checks the call log written by the NGX runtime for one create, one
// evaluation and the resource descriptions passed for Color and Output.
const bool g_standinNgx = RestartWithStandinVulkan(VELKOR_NGX_STANDIN_DIR);
// The lavapipe driver manifest, placed in VK_ICD_FILENAMES so that the loader enumerates only that
// driver.
const char* const LAVAPIPE_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// A small Vulkan renderer on lavapipe: device, queue, command buffer, images.
class Renderer {
public:
    // Loads the Vulkan loader, creates an instance and a device on the first physical device,
    // fetches the device functions, and allocates one primary command buffer; returns false at the
    // first step that fails, leaving the destructor to release whatever was already created.
    bool Start() {
        // Mesa's driver keeps some allocations for the life of the process,
        // reachable only from its own data; kept loaded, the leak checker
        // still sees them referenced when the process ends.
        dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        // RTLD_LOCAL keeps the loader's symbols out of the global namespace, so every Vulkan entry
        // point is reached through gipa and gdpa.
        m_loader = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!m_loader) return false;
        gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(m_loader, "vkGetInstanceProcAddr"));
        // A null instance is the form vkGetInstanceProcAddr accepts for global commands such as
        // vkCreateInstance.
        auto createInstance = reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"));
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.apiVersion = VK_API_VERSION_1_3;
        VkInstanceCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        info.pApplicationInfo = &app;
        if (!createInstance || createInstance(&info, nullptr, &instance) != VK_SUCCESS) return false;
        Load(m_instanceFns, instance);
        // With count 1, at most one device is written, and VK_INCOMPLETE (a positive code) is
        // returned when more exist, so only negative results count as failure.
        uint32_t count = 1;
        if (m_instanceFns.enumerate(instance, &count, &physical) < 0 || count == 0) return false;
        VkPhysicalDeviceProperties props{};
        m_instanceFns.properties(physical, &props);
        deviceName = props.deviceName;
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo queue{};
        queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queue.queueCount = 1;
        queue.pQueuePriorities = &priority;
        VkDeviceCreateInfo deviceInfo{};
        deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        deviceInfo.queueCreateInfoCount = 1;
        deviceInfo.pQueueCreateInfos = &queue;
        // The zero-initialised queue info asks for one queue of family 0, which is the family
        // vkGetDeviceQueue and the command pool use below.
        if (m_instanceFns.createDevice(physical, &deviceInfo, nullptr, &device) != VK_SUCCESS) return false;
        // Device functions are fetched through vkGetDeviceProcAddr on this device, and gipa and
        // gdpa are the same pointers the module receives.
        gdpa = reinterpret_cast<PFN_vkGetDeviceProcAddr>(gipa(instance, "vkGetDeviceProcAddr"));
// Stringises the member name for the lookup and casts the result to the matching PFN_ type.
#define VELKOR_DEVICE_FN(name) name = reinterpret_cast<PFN_##name>(gdpa(device, #name))
        VELKOR_DEVICE_FN(vkDestroyDevice);
        VELKOR_DEVICE_FN(vkGetDeviceQueue);
        VELKOR_DEVICE_FN(vkCreateCommandPool);
        VELKOR_DEVICE_FN(vkDestroyCommandPool);
        VELKOR_DEVICE_FN(vkAllocateCommandBuffers);
        VELKOR_DEVICE_FN(vkBeginCommandBuffer);
        VELKOR_DEVICE_FN(vkEndCommandBuffer);
        VELKOR_DEVICE_FN(vkQueueSubmit);
        VELKOR_DEVICE_FN(vkDeviceWaitIdle);
        VELKOR_DEVICE_FN(vkCreateImage);
        VELKOR_DEVICE_FN(vkDestroyImage);
        VELKOR_DEVICE_FN(vkCreateImageView);
        VELKOR_DEVICE_FN(vkDestroyImageView);
        VELKOR_DEVICE_FN(vkCreateBuffer);
        VELKOR_DEVICE_FN(vkDestroyBuffer);
        VELKOR_DEVICE_FN(vkGetImageMemoryRequirements);
        VELKOR_DEVICE_FN(vkGetBufferMemoryRequirements);
        VELKOR_DEVICE_FN(vkAllocateMemory);
        VELKOR_DEVICE_FN(vkFreeMemory);
        VELKOR_DEVICE_FN(vkBindImageMemory);
        VELKOR_DEVICE_FN(vkBindBufferMemory);
        VELKOR_DEVICE_FN(vkMapMemory);
        VELKOR_DEVICE_FN(vkCmdPipelineBarrier);
        VELKOR_DEVICE_FN(vkCmdCopyBufferToImage);
        VELKOR_DEVICE_FN(vkCmdCopyImageToBuffer);
        VELKOR_DEVICE_FN(vkCmdClearColorImage);
#undef VELKOR_DEVICE_FN
        vkGetDeviceQueue(device, 0, 0, &m_queue);
        VkCommandPoolCreateInfo pool{};
        pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        // The pool has no flags, so its buffer cannot be reset on its own; the test records and
        // submits it only once.
        if (vkCreateCommandPool(device, &pool, nullptr, &m_pool) != VK_SUCCESS) return false;
        VkCommandBufferAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        alloc.commandPool = m_pool;
        alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        alloc.commandBufferCount = 1;
        if (vkAllocateCommandBuffers(device, &alloc, &commandBuffer) != VK_SUCCESS) return false;
        // Caches the memory types that Allocate searches, so this must run before any Image or
        // Buffer call.
        m_instanceFns.memory(physical, &m_memory);
        return true;
    }

    // Waits for the device to go idle first. Views go before their images, and buffers and images
    // before the memory bound to them. The pool goes before the device, and the device before the
    // instance. The loader is unloaded last, because every function pointer comes from it.
    ~Renderer() {
        if (device) {
            vkDeviceWaitIdle(device);
            for (auto& image : m_images) {
                vkDestroyImageView(device, image.view, nullptr);
                vkDestroyImage(device, image.image, nullptr);
            }
            for (auto& buffer : m_buffers) vkDestroyBuffer(device, buffer, nullptr);
            for (auto& memory : m_allocations) vkFreeMemory(device, memory, nullptr);
            if (m_pool) vkDestroyCommandPool(device, m_pool, nullptr);
            vkDestroyDevice(device, nullptr);
        }
        if (instance) m_instanceFns.destroy(instance, nullptr);
        if (m_loader) dlclose(m_loader);
    }

    // Creates a single-mip, single-layer RGBA8 2D image with its own memory and a view over it,
    // and returns both with the format and size in the form the module expects; Renderer keeps
    // ownership.
    VelkorDlssImage Image(uint32_t width, uint32_t height) {
        VkImageCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = VK_FORMAT_R8G8B8A8_UNORM;
        info.extent = {width, height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        // Transfer usage covers the buffer copies and the clear; sampled usage lets the runtime
        // read the image.
        info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
        Owned image{};
        EXPECT_EQ(vkCreateImage(device, &info, nullptr, &image.image), VK_SUCCESS);
        VkMemoryRequirements needs{};
        vkGetImageMemoryRequirements(device, image.image, &needs);
        // Flags 0 accept any memory type the image allows.
        vkBindImageMemory(device, image.image, Allocate(needs, 0), 0);
        VkImageViewCreateInfo view{};
        view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        view.image = image.image;
        view.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view.format = info.format;
        view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        EXPECT_EQ(vkCreateImageView(device, &view, nullptr, &image.view), VK_SUCCESS);
        m_images.push_back(image);
        return VelkorDlssImage{image.image, image.view, info.format, width, height};
    }

    // A host-visible buffer of `size` bytes, mapped.
    VkBuffer Buffer(VkDeviceSize size, uint8_t*& mapped) {
        VkBufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        info.size = size;
        info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        VkBuffer buffer = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateBuffer(device, &info, nullptr, &buffer), VK_SUCCESS);
        VkMemoryRequirements needs{};
        vkGetBufferMemoryRequirements(device, buffer, &needs);
        VkDeviceMemory memory =
            Allocate(needs, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        vkBindBufferMemory(device, buffer, memory, 0);
        void* p = nullptr;
        // The memory is host-coherent, so CPU writes through the mapping reach the GPU without a
        // flush; it stays mapped until vkFreeMemory in the destructor.
        vkMapMemory(device, memory, 0, size, 0, &p);
        mapped = static_cast<uint8_t*>(p);
        m_buffers.push_back(buffer);
        return buffer;
    }

    // Must be called before anything is recorded into commandBuffer, including the module's
    // evaluation.
    void Begin() {
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        vkBeginCommandBuffer(commandBuffer, &begin);
    }
    // No fence is used; waiting for the whole device to go idle is what makes the mapped download
    // readable once this returns.
    void SubmitAndWait() {
        vkEndCommandBuffer(commandBuffer);
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commandBuffer;
        EXPECT_EQ(vkQueueSubmit(m_queue, 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
        vkDeviceWaitIdle(device);
    }
    // A deliberately broad barrier: all stages and all memory writes before it, all reads and
    // writes after, on the image's only mip and layer. With from equal to to, it only orders
    // earlier work against later work.
    void Barrier(VkImage image, VkImageLayout from, VkImageLayout to) {
        VkImageMemoryBarrier barrier{};
        barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
        barrier.oldLayout = from;
        barrier.newLayout = to;
        barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = image;
        barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0,
                             0, nullptr, 0, nullptr, 1, &barrier);
    }

    // Public so that the test can record commands and hand the module the same instance, device,
    // command buffer and lookup functions.
    PFN_vkGetInstanceProcAddr gipa = nullptr;
    PFN_vkGetDeviceProcAddr gdpa = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    std::string deviceName;

    PFN_vkDestroyDevice vkDestroyDevice = nullptr;
    PFN_vkGetDeviceQueue vkGetDeviceQueue = nullptr;
    PFN_vkCreateCommandPool vkCreateCommandPool = nullptr;
    PFN_vkDestroyCommandPool vkDestroyCommandPool = nullptr;
    PFN_vkAllocateCommandBuffers vkAllocateCommandBuffers = nullptr;
    PFN_vkBeginCommandBuffer vkBeginCommandBuffer = nullptr;
    PFN_vkEndCommandBuffer vkEndCommandBuffer = nullptr;
    PFN_vkQueueSubmit vkQueueSubmit = nullptr;
    PFN_vkDeviceWaitIdle vkDeviceWaitIdle = nullptr;
    PFN_vkCreateImage vkCreateImage = nullptr;
    PFN_vkDestroyImage vkDestroyImage = nullptr;
    PFN_vkCreateImageView vkCreateImageView = nullptr;
    PFN_vkDestroyImageView vkDestroyImageView = nullptr;
    PFN_vkCreateBuffer vkCreateBuffer = nullptr;
    PFN_vkDestroyBuffer vkDestroyBuffer = nullptr;
    PFN_vkGetImageMemoryRequirements vkGetImageMemoryRequirements = nullptr;
    PFN_vkGetBufferMemoryRequirements vkGetBufferMemoryRequirements = nullptr;
    PFN_vkAllocateMemory vkAllocateMemory = nullptr;
    PFN_vkFreeMemory vkFreeMemory = nullptr;
    PFN_vkBindImageMemory vkBindImageMemory = nullptr;
    PFN_vkBindBufferMemory vkBindBufferMemory = nullptr;
    PFN_vkMapMemory vkMapMemory = nullptr;
    PFN_vkCmdPipelineBarrier vkCmdPipelineBarrier = nullptr;
    PFN_vkCmdCopyBufferToImage vkCmdCopyBufferToImage = nullptr;
    PFN_vkCmdCopyImageToBuffer vkCmdCopyImageToBuffer = nullptr;
    PFN_vkCmdClearColorImage vkCmdClearColorImage = nullptr;

private:
    // Instance-level functions fetched once by Load and used by Start and the destructor.
    struct InstanceFns {
        PFN_vkDestroyInstance destroy;
        PFN_vkEnumeratePhysicalDevices enumerate;
        PFN_vkGetPhysicalDeviceProperties properties;
        PFN_vkGetPhysicalDeviceMemoryProperties memory;
        PFN_vkCreateDevice createDevice;
    };
    // An image paired with its view so that the destructor can release both.
    struct Owned {
        VkImage image;
        VkImageView view;
    };

    // Must run after the instance exists, because these commands are looked up through it.
    void Load(InstanceFns& fns, VkInstance inst) {
        fns.destroy = reinterpret_cast<PFN_vkDestroyInstance>(gipa(inst, "vkDestroyInstance"));
        fns.enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(gipa(inst, "vkEnumeratePhysicalDevices"));
        fns.properties =
            reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(gipa(inst, "vkGetPhysicalDeviceProperties"));
        fns.memory = reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
            gipa(inst, "vkGetPhysicalDeviceMemoryProperties"));
        fns.createDevice = reinterpret_cast<PFN_vkCreateDevice>(gipa(inst, "vkCreateDevice"));
    }

    // Picks the lowest-index memory type that the resource allows and that has every requested
    // property flag, allocates needs.size bytes of it, and records the allocation for the
    // destructor.
    VkDeviceMemory Allocate(const VkMemoryRequirements& needs, VkMemoryPropertyFlags flags) {
        uint32_t type = 0;
        for (uint32_t i = 0; i < m_memory.memoryTypeCount; ++i) {
            // Bit i of memoryTypeBits marks type i as usable. For example, with bits 0b0110 and
            // flags 0, type 1 is taken.
            if ((needs.memoryTypeBits & (1u << i)) && (m_memory.memoryTypes[i].propertyFlags & flags) == flags) {
                type = i;
                break;
            }
        }
        VkMemoryAllocateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        info.allocationSize = needs.size;
        info.memoryTypeIndex = type;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        EXPECT_EQ(vkAllocateMemory(device, &info, nullptr, &memory), VK_SUCCESS);
        m_allocations.push_back(memory);
        return memory;
    }

    void* m_loader = nullptr;
    InstanceFns m_instanceFns{};
    VkQueue m_queue = VK_NULL_HANDLE;
    VkCommandPool m_pool = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties m_memory{};
    // All three lists are released only in the destructor, so every handle stays valid for the
    // whole test.
    std::vector<Owned> m_images;
    std::vector<VkBuffer> m_buffers;
    std::vector<VkDeviceMemory> m_allocations;
};

// The pixel of the 4 x 4 source picture: a different colour in each quadrant
// plus a shade per pixel, so that a wrong scale or offset shows.
uint32_t SourcePixel(uint32_t x, uint32_t y) {
    // Quadrants are numbered 0 to 3 in row-major order. For example, (3,1) is in quadrant 1 and
    // (0,2) in quadrant 2.
    const uint32_t quadrant = (y >= 2 ? 2 : 0) + (x >= 2 ? 1 : 0);
    const uint32_t colours[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FFFFu};
    // The shade is the pixel index x + 4y, at most 15, shifted into the second byte. For example,
    // (1,1) gives colours[0] | 0x0500.
    return colours[quadrant] | ((x + 4 * y) << 8 & 0x0000FF00u);
}

} // namespace

TEST(DlssVulkan, EvaluationRecordsTheRuntimesWorkIntoTheRenderersCommandBuffer) {
    // The static initialiser above ran before any test. If it returned false, nothing below can be
    // trusted.
    ASSERT_TRUE(g_standinNgx);
    testsupport::TempDir tmp("dlss-vulkan");
    const std::string record = (tmp.path() / "ngx-calls.txt").string();
    // The environment must be set before r.Start, since the loader reads VK_ICD_FILENAMES when the
    // instance is created.
    ScopedEnv icd("VK_ICD_FILENAMES", LAVAPIPE_ICD);
    ScopedEnv log("VELKOR_NGX_STANDIN_LOG", record.c_str());
    ScopedEnv control("VELKOR_NGX_STANDIN", nullptr);

    Renderer r;
    ASSERT_TRUE(r.Start()) << "no Vulkan device (lavapipe) here";
    // Declared after r, so the module is destroyed before the Vulkan device it was given.
    dlss_test::Module module;
    ASSERT_TRUE(module.Open());

    // data outlives the init call, because it lives to the end of the test.
    const std::wstring data = (tmp.path() / "ngx").wstring();
    VelkorDlssDevice device{r.instance, r.physical, r.device, r.gipa, r.gdpa, data.c_str(), nullptr, nullptr};
    ASSERT_EQ(module.init(&device), 1);

    VelkorDlssFrame frame{};
    frame.commandBuffer = r.commandBuffer;
    frame.color = r.Image(4, 4);
    frame.depth = r.Image(4, 4);
    frame.motionVectors = r.Image(4, 4);
    frame.output = r.Image(8, 8);
    // Render size 4x4 to output 8x8 is an exact 2x upscale, which the pixel check below relies on.
    frame.renderWidth = frame.renderHeight = 4;
    frame.outputWidth = frame.outputHeight = 8;
    frame.quality = 0;

    uint8_t* upload = nullptr;
    uint8_t* download = nullptr;
    const VkBuffer source = r.Buffer(4 * 4 * 4, upload);
    const VkBuffer target = r.Buffer(8 * 8 * 4, download);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            const uint32_t pixel = SourcePixel(x, y);
            std::memcpy(upload + 4 * (x + 4 * y), &pixel, 4);
        }
    // Every source pixel has 0xFF in its top byte, so any 0x5A5A5A5A left unwritten by the
    // copy-out can never match a source pixel.
    std::memset(download, 0x5A, 8 * 8 * 4);

    r.Begin();
    VkBufferImageCopy copyIn{};
    copyIn.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copyIn.imageExtent = {4, 4, 1};
    // Leaving UNDEFINED lets the driver drop the old contents, which the copy overwrites anyway.
    r.Barrier(frame.color.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    r.vkCmdCopyBufferToImage(r.commandBuffer, source, frame.color.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                             &copyIn);
    r.Barrier(frame.color.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
    r.Barrier(frame.output.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
    const VkClearColorValue black{};
    const VkImageSubresourceRange all{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    r.vkCmdClearColorImage(r.commandBuffer, frame.output.image, VK_IMAGE_LAYOUT_GENERAL, &black, 1, &all);
    // Orders the clear before whatever the module records next, so that its blit is not
    // overwritten by the clear.
    r.Barrier(frame.output.image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL);

    // Only records commands. Nothing runs on the GPU until SubmitAndWait, so the upload, clear,
    // blit and copy-out execute in recorded order.
    ASSERT_EQ(module.evaluate(&frame), 1);

    // The copy-out needs the output in TRANSFER_SRC_OPTIMAL after the runtime's writes.
    r.Barrier(frame.output.image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy copyOut{};
    copyOut.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copyOut.imageExtent = {8, 8, 1};
    r.vkCmdCopyImageToBuffer(r.commandBuffer, frame.output.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target, 1,
                             &copyOut);
    r.SubmitAndWait();

    // Every output pixel is the source pixel it was scaled from.
    int wrong = 0;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            uint32_t pixel = 0;
            std::memcpy(&pixel, download + 4 * (x + 8 * y), 4);
            // Output (x,y) comes from source (x/2,y/2). For example, (5,2) comes from (2,1), in
            // quadrant 1. Every mismatch is counted, but only the first four are reported.
            if (pixel != SourcePixel(x / 2, y / 2) && ++wrong <= 4)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << pixel;
        }
    EXPECT_EQ(wrong, 0);

    // The runtime's log is read after the GPU work has finished. Each check picks out the entries
    // whose text begins with a given prefix.
    const auto calls = Lines(record);
    ASSERT_EQ(Starting(calls, "create1 ").size(), 1u);
    // The sizes in the log must match the frame's 4x4 render size and 8x8 output size set above.
    EXPECT_NE(Starting(calls, "create1 ")[0].find("device=set cmd=set feature=1 size=4x4->8x8 quality=5 flags=0x42"),
              std::string::npos);
    const auto evaluated = Starting(calls, "evaluate ");
    ASSERT_EQ(evaluated.size(), 1u);
    EXPECT_NE(evaluated[0].find("cmd=set"), std::string::npos);
    EXPECT_EQ(Starting(calls, "  Color ")[0],
              "  Color view=set image=set aspect=1 mip=0+1 layer=0+1 format=37 4x4 type=0 rw=0");
    EXPECT_EQ(Starting(calls, "  Output ")[0],
              "  Output view=set image=set aspect=1 mip=0+1 layer=0+1 format=37 8x8 type=0 rw=1");
    // The init entry must show that every handle and lookup function in VelkorDlssDevice was
    // passed through.
    EXPECT_NE(Starting(calls, "init_project_ext ")[0].find("instance=set physical=set device=set gipa=set gdpa=set"),
              std::string::npos);

    // Shutdown comes before Close, and both run while r still holds the device.
    module.shutdown();
    module.Close();
}
