<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>CellAlarms</name>
    <message>
        <source>LOST</source>
        <translation>信号丢失</translation>
    </message>
    <message>
        <source>BLACK</source>
        <translation>黑场</translation>
    </message>
    <message>
        <source>FROZEN</source>
        <translation>画面冻结</translation>
    </message>
    <message>
        <source>SILENT</source>
        <translation>无声</translation>
    </message>
    <message>
        <source>Alarms</source>
        <translation>告警</translation>
    </message>
    <message>
        <source>No alarms</source>
        <translation>无告警</translation>
    </message>
    <message>
        <source>%1  %2 started</source>
        <translation>%1  %2 开始</translation>
    </message>
    <message>
        <source>%1  %2 ended</source>
        <translation>%1  %2 结束</translation>
    </message>
</context>
<context>
    <name>CellOverlay</name>
    <message>
        <source>Show statistics</source>
        <translation>显示统计信息</translation>
    </message>
    <message>
        <source>%1, %2</source>
        <translation>%1，%2</translation>
    </message>
    <message>
        <source>hardware</source>
        <translation>硬件</translation>
    </message>
    <message>
        <source>software</source>
        <translation>软件</translation>
    </message>
    <message>
        <source>Receive rate: %1 kbit/s</source>
        <translation>接收速率：%1 kbit/s</translation>
    </message>
    <message>
        <source>RTT: %1 ms</source>
        <translation>往返时延：%1 ms</translation>
    </message>
    <message>
        <source>Lost: %1  Retransmitted: %2</source>
        <translation>丢包：%1  重传：%2</translation>
    </message>
    <message>
        <source>Dropped (too late): %1</source>
        <translation>过迟丢弃：%1</translation>
    </message>
    <message>
        <source>Latency: %1 ms</source>
        <translation>延迟：%1 ms</translation>
    </message>
    <message>
        <source>Decoded: %1 fps  Drawn: %2 fps</source>
        <translation>解码：%1 fps  显示：%2 fps</translation>
    </message>
    <message>
        <source>Decoder: %1</source>
        <translation>解码器：%1</translation>
    </message>
    <message>
        <source>Audio dropped to stay live: %1 ms</source>
        <translation>为保持实时丢弃的音频：%1 毫秒</translation>
    </message>
    <message>
        <source>Click to hear only this cell; click again to hear all</source>
        <translation>单击只听此画面的声音；再次单击恢复全部</translation>
    </message>
    <message>
        <source>SOLO</source>
        <translation>独听</translation>
    </message>
</context>
<context>
    <name>CustomLayoutWidget</name>
    <message>
        <source>Custom layout setting</source>
        <translation>自定义布局设置</translation>
    </message>
    <message>
        <source>Gird size</source>
        <translation>网格大小</translation>
    </message>
    <message>
        <source>Row</source>
        <translation>行</translation>
    </message>
    <message>
        <source>Col</source>
        <translation>列</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>FloatWidget</name>
    <message>
        <source>Pause</source>
        <translation>暂停</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>Snapshot</source>
        <translation>截图</translation>
    </message>
    <message>
        <source>Video record</source>
        <translation>录像</translation>
    </message>
    <message>
        <source>00:00</source>
        <translation>00:00</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>音量</translation>
    </message>
    <message>
        <source>Stop video record</source>
        <translation>停止录像</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>播放</translation>
    </message>
</context>
<context>
    <name>Layout</name>
    <message>
        <source>The address of zone %1 is longer than %2 bytes.</source>
        <translation>区域 %1 的地址超过 %2 字节。</translation>
    </message>
    <message>
        <source>The address of zone %1 holds a control character.</source>
        <translation>区域 %1 的地址含有控制字符。</translation>
    </message>
    <message>
        <source>The user name of zone %1 is longer than %2 bytes.</source>
        <translation>区域 %1 的用户名超过 %2 字节。</translation>
    </message>
    <message>
        <source>The password of zone %1 is longer than %2 bytes.</source>
        <translation>区域 %1 的密码超过 %2 字节。</translation>
    </message>
    <message>
        <source>The grid has %1 rows; a layout has 1 to %2.</source>
        <translation>网格有 %1 行；布局须为 1 到 %2 行。</translation>
    </message>
    <message>
        <source>The grid has %1 columns; a layout has 1 to %2.</source>
        <translation>网格有 %1 列；布局须为 1 到 %2 列。</translation>
    </message>
    <message>
        <source>More than %1 zones.</source>
        <translation>区域超过 %1 个。</translation>
    </message>
    <message>
        <source>Zone %1 lies outside the %2 x %3 grid.</source>
        <translation>区域 %1 超出了 %2 x %3 的网格。</translation>
    </message>
    <message>
        <source>Zone %1 overlaps zone %2.</source>
        <translation>区域 %1 与区域 %2 重叠。</translation>
    </message>
</context>
<context>
    <name>LayoutPreview</name>
    <message>
        <source>Load layout</source>
        <translation>加载布局</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>应用</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>%1: %2 zone(s) on a %3 x %4 grid, %5 with an address. Apply it to the wall?</source>
        <translation>%1：%3 x %4 网格上有 %2 个区域，其中 %5 个有地址。要应用到视频墙吗？</translation>
    </message>
</context>
<context>
    <name>MediaInfo</name>
    <message>
        <source>Media Information</source>
        <translation>媒体信息</translation>
    </message>
    <message>
        <source>Video</source>
        <translation>视频</translation>
    </message>
    <message>
        <source>Codec</source>
        <translation>编码</translation>
    </message>
    <message>
        <source>Resolution</source>
        <translation>分辨率</translation>
    </message>
    <message>
        <source>Frame rate </source>
        <translation>帧率 </translation>
    </message>
    <message>
        <source>Audio</source>
        <translation>音频</translation>
    </message>
    <message>
        <source>Sample rate</source>
        <translation>采样率</translation>
    </message>
    <message>
        <source>Channels</source>
        <translation>声道</translation>
    </message>
    <message>
        <source>  Url :  </source>
        <translation>  地址 :  </translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Unknow</source>
        <translation>未知</translation>
    </message>
    <message>
        <source>Mono</source>
        <translation>单声道</translation>
    </message>
    <message>
        <source>Stereo</source>
        <translation>立体声</translation>
    </message>
    <message>
        <source>Streams</source>
        <translation>流</translation>
    </message>
    <message>
        <source>type 0x%1</source>
        <translation>类型 0x%1</translation>
    </message>
    <message>
        <source>Program %1, PID %2: %3</source>
        <translation>节目 %1，PID %2：%3</translation>
    </message>
    <message>
        <source> (playing)</source>
        <translation>（正在播放）</translation>
    </message>
</context>
<context>
    <name>RecordNotice</name>
    <message>
        <source>Recording stopped: the recording folder cannot be written</source>
        <translation>录像已停止：无法写入录像文件夹</translation>
    </message>
    <message>
        <source>Recording stopped: the file cannot be created</source>
        <translation>录像已停止：无法创建录像文件</translation>
    </message>
    <message>
        <source>Recording stopped: the disk is full</source>
        <translation>录像已停止：磁盘已满</translation>
    </message>
    <message>
        <source>Recording stopped: the file size limit was reached</source>
        <translation>录像已停止：已达到文件大小上限</translation>
    </message>
    <message>
        <source>Recording stopped: the file cannot be written</source>
        <translation>录像已停止：无法写入录像文件</translation>
    </message>
</context>
<context>
    <name>SetMediaUri</name>
    <message>
        <source>Set srt url</source>
        <translation>设置 SRT 地址</translation>
    </message>
    <message>
        <source>SrtAddr</source>
        <translation>SRT 地址</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>用户名</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>The srt url can not be empty!</source>
        <translation>SRT 地址不能为空！</translation>
    </message>
    <message>
        <source>Invalid srt url format!</source>
        <translation>SRT 地址格式无效！</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>Shown at the bottom of the cell</source>
        <translation>显示在画面底部</translation>
    </message>
    <message>
        <source>The desktop&apos;s keyring does not answer: this password or passphrase is used now, but it will not be remembered after the program ends.</source>
        <translation>桌面密钥环没有响应：此密码或密钥现在可以使用，但程序退出后不会被保存。</translation>
    </message>
    <message>
        <source>Recent</source>
        <translation>最近使用</translation>
    </message>
    <message>
        <source>Choose one of the last addresses used</source>
        <translation>选择最近使用过的地址</translation>
    </message>
</context>
<context>
    <name>SrtClient</name>
    <message>
        <source>Stop all videos</source>
        <translation>停止所有视频</translation>
    </message>
    <message>
        <source>Mute all videos</source>
        <translation>全部静音</translation>
    </message>
    <message>
        <source>Full Screen</source>
        <translation>全屏</translation>
    </message>
    <message>
        <source>One</source>
        <translation>一画面</translation>
    </message>
    <message>
        <source>Four</source>
        <translation>四画面</translation>
    </message>
    <message>
        <source>Six</source>
        <translation>六画面</translation>
    </message>
    <message>
        <source>Nine</source>
        <translation>九画面</translation>
    </message>
    <message>
        <source>Sixteen</source>
        <translation>十六画面</translation>
    </message>
    <message>
        <source>Custom Layout</source>
        <translation>自定义布局</translation>
    </message>
    <message>
        <source>System setting</source>
        <translation>系统设置</translation>
    </message>
    <message>
        <source>Online help</source>
        <translation>在线帮助</translation>
    </message>
    <message>
        <source>Save layout file failed!</source>
        <translation>保存布局文件失败！</translation>
    </message>
    <message>
        <source>Load layout file failed!</source>
        <translation>加载布局文件失败！</translation>
    </message>
    <message>
        <source>Invalid file format!</source>
        <translation>文件格式无效！</translation>
    </message>
    <message>
        <source>The keyring could not be reached: the passwords and passphrases were left out of the file.</source>
        <translation>无法访问密钥环：密码和口令未写入文件。</translation>
    </message>
    <message>
        <source>The file is larger than %1 MB.</source>
        <translation>文件大于 %1 MB。</translation>
    </message>
    <message>
        <source>Line %1: a layout file has no document type declaration.</source>
        <translation>第 %1 行：布局文件不能含有文档类型声明。</translation>
    </message>
    <message>
        <source>The file is no layout (its root is &quot;%1&quot;, not &quot;Layout&quot;).</source>
        <translation>该文件不是布局文件（根元素是“%1”，而不是“Layout”）。</translation>
    </message>
    <message>
        <source>The file is empty.</source>
        <translation>文件为空。</translation>
    </message>
    <message>
        <source>Line %1, column %2: %3</source>
        <translation>第 %1 行，第 %2 列：%3</translation>
    </message>
    <message>
        <source>The file holds no zone.</source>
        <translation>文件中没有区域。</translation>
    </message>
    <message numerus="yes">
        <source>The passwords of %n zone(s) are not in this desktop&apos;s keyring; enter them again in the cells.</source>
        <translation>
            <numerusform>有 %n 个区域的密码不在本机的密钥环中；请在窗口中重新输入。</numerusform>
        </translation>
    </message>
    <message>
        <source>Saved layout</source>
        <translation>保存的布局</translation>
    </message>
    <message>
        <source>The saved wall layout was not used: %1
The wall shows four cells for now; the saved layout stays in the settings until you change the wall.</source>
        <translation>未使用保存的视频墙布局：%1
视频墙暂时显示四个窗口；在您更改视频墙之前，保存的布局保留在设置中。</translation>
    </message>
    <message>
        <source>The layout was saved to %1.</source>
        <translation>布局已保存到 %1。</translation>
    </message>
    <message>
        <source>No web browser could be opened. The help is at:
%1</source>
        <translation>无法打开网页浏览器。帮助位于：
%1</translation>
    </message>
    <message>
        <source>Unmute all videos</source>
        <translation>取消所有视频静音</translation>
    </message>
    <message>
        <source>Keyring</source>
        <translation>密钥环</translation>
    </message>
    <message>
        <source>The desktop&apos;s keyring does not answer. Passwords and passphrases are kept only while the program runs and will not be kept after exit; saved ones have to be entered again.</source>
        <translation>桌面密钥环没有响应。密码和口令只在程序运行期间保留，退出后不会保存；已保存的需要重新输入。</translation>
    </message>
</context>
<context>
    <name>SystemSetting</name>
    <message>
        <source>System Settings</source>
        <translation>系统设置</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>语言</translation>
    </message>
    <message>
        <source>Take effect after restart</source>
        <translation>重启后生效</translation>
    </message>
    <message>
        <source>Enable Log</source>
        <translation>启用日志</translation>
    </message>
    <message>
        <source>Log Level</source>
        <translation>日志级别</translation>
    </message>
    <message>
        <source>Hardware-accelerated decoding</source>
        <translation>硬件加速解码</translation>
    </message>
    <message>
        <source>Default video render mode</source>
        <translation>默认视频显示模式</translation>
    </message>
    <message>
        <source>Snapshot Path </source>
        <translation>截图路径 </translation>
    </message>
    <message>
        <source>Select snapshot save path</source>
        <translation>选择截图保存路径</translation>
    </message>
    <message>
        <source>Open snapshot path</source>
        <translation>打开截图路径</translation>
    </message>
    <message>
        <source>Recording Path</source>
        <translation>录像路径</translation>
    </message>
    <message>
        <source>Select video recording save path</source>
        <translation>选择录像保存路径</translation>
    </message>
    <message>
        <source>Open video recording path</source>
        <translation>打开录像路径</translation>
    </message>
    <message>
        <source>Max recording time</source>
        <translation>最长录像时间</translation>
    </message>
    <message>
        <source>Max file size (KB)</source>
        <translation>最大文件大小 (KB)</translation>
    </message>
    <message>
        <source>Video window layout</source>
        <translation>视频窗口布局</translation>
    </message>
    <message>
        <source>Save Layout</source>
        <translation>保存布局</translation>
    </message>
    <message>
        <source>Load Layout</source>
        <translation>加载布局</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>确认</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>System</source>
        <translation>跟随系统</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>中文</translation>
    </message>
    <message>
        <source>TRACE</source>
        <translation>跟踪</translation>
    </message>
    <message>
        <source>DEBUG</source>
        <translation>调试</translation>
    </message>
    <message>
        <source>INFO</source>
        <translation>信息</translation>
    </message>
    <message>
        <source>WARNING</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>ERROR</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>FATAL</source>
        <translation>致命</translation>
    </message>
    <message>
        <source>Keep the original aspect ratio</source>
        <translation>保持原始宽高比</translation>
    </message>
    <message>
        <source>Fill the whole window</source>
        <translation>填充整个窗口</translation>
    </message>
    <message>
        <source>Automatic</source>
        <translation>自动</translation>
    </message>
    <message>
        <source>VAAPI</source>
        <translation>VAAPI</translation>
    </message>
    <message>
        <source>OPENCL</source>
        <translation>OPENCL</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>禁用</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Please specify the correct snapshot path</source>
        <translation>请指定正确的截图路径</translation>
    </message>
    <message>
        <source>Please specify the correct video recording path</source>
        <translation>请指定正确的录像路径</translation>
    </message>
    <message>
        <source>Snapshot path not exist</source>
        <translation>截图路径不存在</translation>
    </message>
    <message>
        <source>Record path not exist</source>
        <translation>录像路径不存在</translation>
    </message>
    <message>
        <source>Select record save path</source>
        <translation>选择录像保存路径</translation>
    </message>
    <message>
        <source>Save layout</source>
        <translation>保存布局</translation>
    </message>
    <message>
        <source>Load layout</source>
        <translation>加载布局</translation>
    </message>
    <message>
        <source>Alarms (coloured border on the cell)</source>
        <translation>告警（在画面上显示彩色边框）</translation>
    </message>
    <message>
        <source>Lost: no picture for</source>
        <translation>信号丢失：无画面持续</translation>
    </message>
    <message>
        <source> s</source>
        <translation> 秒</translation>
    </message>
    <message>
        <source>Black picture for</source>
        <translation>黑场持续</translation>
    </message>
    <message>
        <source>Frozen picture for</source>
        <translation>画面冻结持续</translation>
    </message>
    <message>
        <source>Silent sound (under -60 dBFS) for</source>
        <translation>无声（低于 -60 dBFS）持续</translation>
    </message>
    <message>
        <source>Show a clock (local time) beside the buttons</source>
        <translation>在按钮旁显示时钟（本地时间）</translation>
    </message>
    <message>
        <source>Audio follows selection (only the selected cell is heard)</source>
        <translation>声音跟随选中画面（只播放选中画面的声音）</translation>
    </message>
</context>
<context>
    <name>VideoWidget</name>
    <message>
        <source>Connecting</source>
        <translation>正在连接</translation>
    </message>
    <message>
        <source>Connect failed</source>
        <translation>连接失败</translation>
    </message>
    <message>
        <source>NO Signal</source>
        <translation>无信号</translation>
    </message>
    <message>
        <source>Authenticate failed</source>
        <translation>认证失败</translation>
    </message>
    <message>
        <source>NO Data</source>
        <translation>无数据</translation>
    </message>
    <message>
        <source>Close Video</source>
        <translation>关闭视频</translation>
    </message>
    <message>
        <source>Full Screen</source>
        <translation>全屏</translation>
    </message>
    <message>
        <source>Exit Full Screen</source>
        <translation>退出全屏</translation>
    </message>
    <message>
        <source>Fill the whole window</source>
        <translation>填充整个窗口</translation>
    </message>
    <message>
        <source>Keep the original aspect ratio</source>
        <translation>保持原始宽高比</translation>
    </message>
    <message>
        <source>Media information ...</source>
        <translation>媒体信息 ...</translation>
    </message>
    <message>
        <source>Media information</source>
        <translation>媒体信息</translation>
    </message>
    <message>
        <source>Snapshot successful. save path:
</source>
        <translation>截图成功，保存路径：
</translation>
    </message>
    <message>
        <source>Write file failed to check the file path, save path:
</source>
        <translation>写入文件失败，请检查文件路径，保存路径：
</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Invalid srt url</source>
        <translation>无效的 srt 地址</translation>
    </message>
    <message>
        <source>Waiting for a caller on port %1</source>
        <translation>正在端口 %1 上等待呼叫方</translation>
    </message>
    <message>
        <source>Audio format not supported: %1</source>
        <translation>不支持的音频格式：%1</translation>
    </message>
    <message>
        <source>host not found</source>
        <translation>找不到主机</translation>
    </message>
    <message>
        <source>cannot connect without blocking</source>
        <translation>无法以非阻塞方式连接</translation>
    </message>
    <message>
        <source>cannot wait for data</source>
        <translation>无法等待数据</translation>
    </message>
    <message>
        <source>waiting for data failed</source>
        <translation>等待数据失败</translation>
    </message>
    <message>
        <source>connection lost: the peer closed it or stopped answering</source>
        <translation>连接中断：对端已关闭连接或不再响应</translation>
    </message>
    <message>
        <source>passphrase must have 10 to 79 characters</source>
        <translation>口令必须为 10 到 79 个字符</translation>
    </message>
    <message>
        <source>cannot create a socket</source>
        <translation>无法创建套接字</translation>
    </message>
    <message>
        <source>cannot set up the socket</source>
        <translation>无法设置套接字</translation>
    </message>
    <message>
        <source>listening failed</source>
        <translation>监听失败</translation>
    </message>
    <message>
        <source>no answer from the peer</source>
        <translation>对端没有响应</translation>
    </message>
    <message>
        <source>system error while connecting</source>
        <translation>连接时发生系统错误</translation>
    </message>
    <message>
        <source>refused by the peer</source>
        <translation>被对端拒绝</translation>
    </message>
    <message>
        <source>peer out of resources</source>
        <translation>对端资源不足</translation>
    </message>
    <message>
        <source>invalid handshake from the peer</source>
        <translation>对端握手无效</translation>
    </message>
    <message>
        <source>peer&apos;s listen backlog is full</source>
        <translation>对端的监听队列已满</translation>
    </message>
    <message>
        <source>socket closed while connecting</source>
        <translation>连接时套接字被关闭</translation>
    </message>
    <message>
        <source>peer&apos;s SRT version is too old</source>
        <translation>对端的 SRT 版本过旧</translation>
    </message>
    <message>
        <source>wrong passphrase</source>
        <translation>口令错误</translation>
    </message>
    <message>
        <source>passphrase required by one side only</source>
        <translation>只有一方要求口令</translation>
    </message>
    <message>
        <source>peer uses a different transfer mode</source>
        <translation>对端使用不同的传输模式</translation>
    </message>
    <message>
        <source>peer uses a different congestion control</source>
        <translation>对端使用不同的拥塞控制</translation>
    </message>
    <message>
        <source>peer uses a different packet filter</source>
        <translation>对端使用不同的包过滤器</translation>
    </message>
    <message>
        <source>peer uses a different group setting</source>
        <translation>对端使用不同的组设置</translation>
    </message>
    <message>
        <source>peer does not answer</source>
        <translation>对端不响应</translation>
    </message>
    <message>
        <source>stream id rejected by the peer (bad request)</source>
        <translation>对端拒绝了流 ID（请求错误）</translation>
    </message>
    <message>
        <source>stream id rejected by the peer (unauthorized)</source>
        <translation>对端拒绝了流 ID（未授权）</translation>
    </message>
    <message>
        <source>peer is overloaded</source>
        <translation>对端过载</translation>
    </message>
    <message>
        <source>stream id rejected by the peer (forbidden)</source>
        <translation>对端拒绝了流 ID（禁止访问）</translation>
    </message>
    <message>
        <source>stream id not found at the peer</source>
        <translation>对端找不到该流 ID</translation>
    </message>
    <message>
        <source>stream id rejected by the peer (mode not supported)</source>
        <translation>对端拒绝了流 ID（不支持该模式）</translation>
    </message>
    <message>
        <source>stream id rejected by the peer (unacceptable)</source>
        <translation>对端拒绝了流 ID（不可接受）</translation>
    </message>
    <message>
        <source>stream is locked at the peer</source>
        <translation>该流在对端已被锁定</translation>
    </message>
    <message>
        <source>internal error at the peer</source>
        <translation>对端内部错误</translation>
    </message>
    <message>
        <source>request not supported by the peer</source>
        <translation>对端不支持该请求</translation>
    </message>
    <message>
        <source>peer&apos;s upstream refused the connection</source>
        <translation>对端的上游拒绝了连接</translation>
    </message>
    <message>
        <source>service at the peer is down</source>
        <translation>对端服务已停止</translation>
    </message>
    <message>
        <source>SRT version not supported by the peer</source>
        <translation>对端不支持该 SRT 版本</translation>
    </message>
    <message>
        <source>refused by the peer&apos;s application</source>
        <translation>被对端应用程序拒绝</translation>
    </message>
    <message>
        <source>refused by the peer&apos;s access control</source>
        <translation>被对端访问控制拒绝</translation>
    </message>
    <message>
        <source>connection refused</source>
        <translation>连接被拒绝</translation>
    </message>
    <message>
        <source>the peer is busy with another caller</source>
        <translation>对端正忙于另一个调用方</translation>
    </message>
    <message>
        <source>option %1 not accepted</source>
        <translation>不接受选项 %1</translation>
    </message>
    <message>
        <source>cannot listen on port %1: %2</source>
        <translation>无法在端口 %1 上监听：%2</translation>
    </message>
    <message>
        <source>cannot use port %1: %2</source>
        <translation>无法使用端口 %1：%2</translation>
    </message>
    <message>
        <source>&amp;Solo sound</source>
        <translation>独听声音(&amp;S)</translation>
    </message>
    <message>
        <source>Hear only this cell until clicked again</source>
        <translation>只听此画面的声音，直到再次单击</translation>
    </message>
</context>
</TS>
